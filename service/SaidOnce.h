// TSaidOnce: what was said of each thing that a worker meets again in every cycle (a file, a book,
// a job), and in which state, so that a state is said once until it changes. The caller says its
// line when Say answers true; it may say that a state ended when Forget answers true.
//
// `TState` is compared with ==: a file's signature, a fault's text, or a small struct of both.
//
// Thread-safety: none; used by one thread (the one that says the lines).
#pragma once

#include <functional>
#include <map>
#include <string>

namespace varnor {

template <class TState = std::string>
class TSaidOnce {
public:
  // True when `key` is not on record in `state`: it is recorded so now, and the caller says it.
  bool Say(const std::string& key, const TState& state) {
    auto [it, added] = FSaid.try_emplace(key, state);
    if (added) return true;
    if (it->second == state) return false;
    it->second = state;
    return true;
  }
  // Whether `key` is on record in `state`.
  bool Said(const std::string& key, const TState& state) const {
    auto it = FSaid.find(key);
    return it != FSaid.end() && it->second == state;
  }
  // The state `key` is on record in; none when it is not on record.
  const TState* Find(const std::string& key) const {
    auto it = FSaid.find(key);
    return it == FSaid.end() ? nullptr : &it->second;
  }
  // Takes `key` off the record; true when it was on it.
  bool Forget(const std::string& key) { return FSaid.erase(key) > 0; }
  // Takes every key off the record for which `keep` is false, handing each to `ended` first.
  void ForgetUnless(const std::function<bool(const std::string&)>& keep,
                    const std::function<void(const std::string&, const TState&)>& ended = {}) {
    for (auto it = FSaid.begin(); it != FSaid.end();) {
      if (keep(it->first)) {
        ++it;
        continue;
      }
      if (ended) ended(it->first, it->second);
      it = FSaid.erase(it);
    }
  }
  bool Empty() const { return FSaid.empty(); }

private:
  std::map<std::string, TState> FSaid;
};

}  // namespace varnor
