#include "launcher/net/server_api.h"
#include "launcher/net/json_fields.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>

namespace net {

namespace {

using detail::memberFor;

using Json = nlohmann::ordered_json;
using quarvel::Error;
using quarvel::Result;

Error typeError(std::string_view field, const Json& v) {
  return Error{"status: " + std::string(field) + " has the wrong JSON type (" +
                   std::string(v.type_name()) + ")",
               quarvel::ErrorKind::BadData};
}

Result<void> takeString(const Json& obj, std::string_view key, std::string& field) {
  const Json* v = memberFor(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(key, *v);
  field = v->get<std::string>();
  return {};
}

}  // namespace

std::string baseURL(std::string_view addr) {
  const auto colon = addr.find(':');
  std::string host(addr.substr(0, colon));
  return "http://" + host + ":" + std::to_string(kHttpPort);
}

std::string messageEndpoint(std::string_view addr) {
  if (addr.find(':') != std::string_view::npos) return std::string(addr);
  return std::string(addr) + ":" + std::to_string(kMessagePort);
}

quarvel::Result<Status> decodeStatus(std::string_view body) {
  std::istringstream in{std::string(body)};
  return decodeStatus(in);
}

quarvel::Result<Status> decodeStatus(std::istream& body) {
  Json doc;
  try {
    // The extractor stops at the end of the first complete value without reading further.
    body >> doc;
  } catch (const std::exception& e) {
    return Error{std::string("status: invalid JSON: ") + e.what(), quarvel::ErrorKind::BadData};
  }
  Status s;
  if (doc.is_null()) return s;
  if (!doc.is_object()) return typeError("body", doc);

  if (const Json* v = memberFor(doc, "Online"); v && !v->is_null()) {
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      s.Online = v->get<int64_t>();
    } else if (v->is_number_unsigned() &&
               v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      s.Online = static_cast<int64_t>(v->get<uint64_t>());
    } else {
      return typeError("Online", *v);
    }
  }
  if (const Json* v = memberFor(doc, "Players"); v && !v->is_null()) {
    if (!v->is_array()) return typeError("Players", *v);
    for (const Json& p : *v) {
      if (p.is_null()) {
        s.Players.emplace_back();
      } else if (p.is_string()) {
        s.Players.push_back(p.get<std::string>());
      } else {
        return typeError("Players", p);
      }
    }
  }
  if (auto r = takeString(doc, "Version", s.Version); !r) return r.error();
  if (auto r = takeString(doc, "Launcher", s.Launcher); !r) return r.error();
  return s;
}

std::string statusLine(const Status& s) {
  std::string line = "Сервер в сети, игроков: " + std::to_string(s.Online);
  if (!s.Players.empty()) {
    line += " - ";
    for (size_t i = 0; i < s.Players.size(); ++i) {
      if (i) line += ", ";
      line += s.Players[i];
    }
  }
  return line;
}

std::string noAnswerLine() { return "Сервер не отвечает"; }

}  // namespace net
