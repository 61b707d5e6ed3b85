#include "launcher/net/server_api.h"
#include "launcher/net/json_fields.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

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

// Walks a StatusBody one character at a time for the JSON reader, asking for the next piece
// only when the current one is used up, so the reader pulls exactly as far as it gets.
class BodyCursor {
 public:
  explicit BodyCursor(StatusBody& body) : body_(body) {}
  bool atEnd() {
    if (pos_ == piece_.size() && !ended_) {
      piece_ = body_.next();
      pos_ = 0;
      ended_ = piece_.empty();
    }
    return pos_ == piece_.size();
  }
  const char& current() const { return piece_[pos_]; }
  void advance() { ++pos_; }

 private:
  StatusBody& body_;
  std::string_view piece_;
  size_t pos_ = 0;
  bool ended_ = false;
};

// A single-pass iterator over a BodyCursor; the default one is the end. Copies share the cursor.
class BodyIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  BodyIterator() = default;
  explicit BodyIterator(BodyCursor& cursor) : cursor_(&cursor) {}
  reference operator*() const { return cursor_->current(); }
  BodyIterator& operator++() {
    cursor_->advance();
    return *this;
  }
  BodyIterator operator++(int) {
    BodyIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const BodyIterator& a, const BodyIterator& b) {
    return a.atEnd() == b.atEnd();
  }

 private:
  bool atEnd() const { return !cursor_ || cursor_->atEnd(); }
  BodyCursor* cursor_ = nullptr;
};

// The whole body in one piece.
class WholeBody final : public StatusBody {
 public:
  explicit WholeBody(std::string_view text) : text_(text) {}
  std::string_view next() override { return std::exchange(text_, {}); }

 private:
  std::string_view text_;
};

// Reads the first JSON value of the body and stops right after it: the non-strict parse never
// asks for the token that would follow. Throws nlohmann's parse errors.
Json parseFirstValue(StatusBody& body) {
  Json doc;
  BodyCursor cursor(body);
  // The library's own tree builder, the one its stream extractor uses; only the input differs.
  // No std::istream here: that would link the C++ streams and locales (over half a megabyte)
  // into the launcher.
  nlohmann::detail::json_sax_dom_parser<Json> builder(doc);
  Json::sax_parse(BodyIterator(cursor), BodyIterator(), &builder,
                  nlohmann::detail::input_format_t::json, /*strict=*/false);
  return doc;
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
  WholeBody whole(body);
  return decodeStatus(whole);
}

quarvel::Result<Status> decodeStatus(StatusBody& body) {
  Json doc;
  try {
    doc = parseFirstValue(body);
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
