// The analytics server's answer, sent by a loopback receiver: Init never raises, takes an
// installation id only from an answer it could read, and a plain post hands the answer back
// unchanged or, for an answer it refuses, as "".
#include "FuzzCheck.h"
#include "k/common/Analytics.h"
#include "k/common/TypesHelpers.h"
#include "platform/JsonDepth.h"
#include "support/HttpReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsupport::THttpReceiver receiver;
  static const bool timeouts = (k::TAnalyticsClient::SetTimeouts(2000, 5000), true);
  (void)timeouts;
  const std::string answer(fuzz::Text(data, size));
  receiver.SetAnswer(200, answer);

  bool called = false;
  k::TGUID seen{};
  try {
    k::TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", k::TGUID{}, [&](const k::TGUID& id, platform::TDateTime) {
      called = true;
      seen = id;
    });
  } catch (...) {
    fuzz::Check(false, "Init never raises");
  }
  if (called) fuzz::Check(k::TAnalyticsClient::InstallId() == seen, "the id handed on is the one stored");
  if (!platform::JsonDepthWithin(answer)) fuzz::Check(!called, "an answer nested too deep is a failed post");

  const std::string back = k::TAnalyticsClient::PostJson("log", nlohmann::ordered_json::object());
  fuzz::Check(back == (platform::JsonDepthWithin(answer) ? answer : std::string()),
              "a post hands back the answer as it came, or nothing for one nested too deep");
  return 0;
}
