/*
 * Joins an operation's name and strerror's words for `err` into one Error.
 */
#include "proto/result.h"

#include <cstring>
#include <string>

namespace quarvel {

Error errnoError(std::string_view op, int err) {
  std::string text(op);
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text)};
}

}  // namespace quarvel
