/*
 * Converts the two release numbers to and from one line of JSON, keeping each usable field and
 * counting the rest as 0.
 */
#include "launcher/net/release_record.h"

#include <nlohmann/json.hpp>

namespace net {

namespace {

uint64_t fieldOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // An integer above 2^64-1 is parsed as floating point, so it fails this test and gives 0.
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

}  // namespace

AcceptedReleases parseAcceptedReleases(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  return AcceptedReleases{fieldOf(doc, "game"), fieldOf(doc, "launcher")};
}

std::string formatAcceptedReleases(const AcceptedReleases& r) {
  nlohmann::ordered_json doc;
  doc["game"] = r.game;
  doc["launcher"] = r.launcher;
  return doc.dump() + "\n";
}

}  // namespace net
