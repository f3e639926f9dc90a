// A registry of worker classes by their type GUID text, as the configuration's "Type" names
// them. Keys compare exactly (case-sensitive, braces included). Filled at program start by
// explicit registration calls, before any worker thread runs; read without a lock afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace varnor {

template <class TFactory>
class TTypeRegistry {
public:
  // Adds a class; a key added twice raises "Duplicates not allowed".
  void Register(const std::string& typeGuid, TFactory factory) {
    if (!FTypes.emplace(typeGuid, std::move(factory)).second) throw platform::EListError("Duplicates not allowed");
  }
  // The factory registered under the exact key, or nullptr.
  const TFactory* Find(const std::string& typeGuid) const {
    auto it = FTypes.find(typeGuid);
    return it == FTypes.end() ? nullptr : &it->second;
  }
  void Clear() { FTypes.clear(); }
  // The registered keys, in order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : FTypes) keys.push_back(entry.first);
    return keys;
  }

private:
  std::map<std::string, TFactory> FTypes;
};

}  // namespace varnor
