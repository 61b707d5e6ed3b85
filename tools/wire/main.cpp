// quarvel-wire: the launcher's message stream for the game's and server's developers.
//
//   quarvel-wire login NICK PASS   the exact bytes the launcher sends on a new connection
//   quarvel-wire decode [FILE]     each value as one JSON line of its non-zero Msg fields
//   quarvel-wire dump [FILE]       the sender's definitions and values, by its own definitions
//
// Input is standard input unless FILE is given. Exit status: 0 at a clean end of the stream,
// 1 on malformed input or an I/O error (after printing what was decoded), 2 on bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/io.h"
#include "proto/msg.h"
#include "proto/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "base/win/win32.h"
#endif

namespace {

class FileReader : public proto::Reader {
 public:
  explicit FileReader(FILE* f) : f_(f) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override {
    size_t k = std::fread(p, 1, n, f_);
    if (k == 0 && std::ferror(f_)) return quarvel::errnoError("read");
    return k;
  }

 private:
  FILE* f_;
};

class FileWriter : public proto::Writer {
 public:
  explicit FileWriter(FILE* f) : f_(f) {}
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    if (std::fwrite(p, 1, n, f_) != n) return quarvel::errnoError("write");
    return {};
  }

 private:
  FILE* f_;
};

int usage() {
  std::fputs(
      "usage: quarvel-wire login NICK PASS\n"
      "       quarvel-wire decode [FILE]\n"
      "       quarvel-wire dump [FILE]\n",
      stderr);
  return 2;
}

int fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

// Opens FILE (UTF-8) for binary reading; on Windows through its UTF-16 name.
FILE* openInput(const std::string& path, std::string& err) {
#ifdef _WIN32
  auto w = quarvel::toUtf16(path);
  if (!w) {
    err = "open " + path + ": " + w.error().text;
    return nullptr;
  }
  FILE* f = _wfopen(w->c_str(), L"rb");
#else
  FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) err = quarvel::errnoError("open " + path).text;
  return f;
}

int login(const std::string& nick, const std::string& pass) {
  proto::Msg m;
  m.Login = proto::Login{.Nick = nick, .Pass = pass, .Version = 10, .Check = true};
  FileWriter out(stdout);
  proto::StreamEncoder enc(out);
  if (auto r = enc.Encode(m); !r) return fail(r.error().text);
  if (std::fflush(stdout) != 0) return fail(quarvel::errnoError("write").text);
  return 0;
}

int readStream(FILE* in, bool dump) {
  FileReader src(in);
  proto::BufferedReader buf(src, 64 * 1024);
  proto::StreamDecoder dec(buf);
  for (;;) {
    std::string line;
    quarvel::Result<void> r;
    if (dump) {
      r = dec.Dump(line);
    } else {
      proto::Msg m;
      r = dec.Decode(m);
      if (r) line = proto::text::msgJson(m);
    }
    if (!r) {
      if (proto::isEndOfStream(r.error())) break;
      return fail(r.error().text);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (std::fflush(stdout) != 0) return fail(quarvel::errnoError("write").text);
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "login") return login(args[1], args[2]);
  if ((args.size() == 1 || args.size() == 2) && (args[0] == "decode" || args[0] == "dump")) {
    FILE* in = stdin;
    if (args.size() == 2) {
      std::string err;
      in = openInput(args[1], err);
      if (!in) return fail(err);
    }
    int rc = readStream(in, args[0] == "dump");
    if (in != stdin) std::fclose(in);
    return rc;
  }
  return usage();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Stream bytes pass through untouched: no CR/LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto a = quarvel::fromUtf16(argv[i]);
    if (!a) return fail("argument " + std::to_string(i) + ": " + a.error().text);
    args.push_back(*a);
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
