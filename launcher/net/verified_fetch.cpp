#include "launcher/net/verified_fetch.h"

#include "base/win/win32.h"
#include "launcher/net/compressed_fetch.h"
#include "launcher/net/signature.h"
#include "proto/served_names.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;

namespace {

// Whether the bytes of a body are the file asked for: with a statement, its size and SHA-256
// for this role and release; always, the offered content version. Says which check refused.
struct BodyRules {
  const FetchRequest& req;
  const std::optional<proto::ReleaseStatement>& statement;

  quarvel::Result<void> check(const FileDigest& body, FetchFault& refusedBy) const {
    if (statement) {
      auto r =
          proto::statementAdmits(*statement, req.role, body.size, body.sha256, req.highestAccepted);
      if (!r) {
        refusedBy = FetchFault::Trust;
        return r;
      }
    }
    if (quarvel::contentVersion(body.sha256) != req.offered) {
      refusedBy = FetchFault::Version;
      return Error{"the file does not have the offered version " + req.offered, ErrorKind::BadData};
    }
    return {};
  }
};

// The most a compressed source may take from the network, given what earlier ones took, so that
// with a signed size the plain file still fits within three times that size.
uint64_t compressedCap(const std::optional<uint64_t>& size, uint64_t taken) {
  if (!size) return UINT64_MAX;  // FrameDecoder bounds it by the frame's own size
  const uint64_t budget = 3 * *size;
  const uint64_t left = budget > taken + *size ? budget - taken - *size : 0;
  return std::min(FrameDecoder::inputBound(*size), left);
}

// Tries one compressed source; true when the file is in place.
bool tryCompressed(const HttpClient& client, const CompressedSource& source,
                   const FetchRequest& req, const BodyRules& rules,
                   const std::optional<uint64_t>& size, const Progress& progress,
                   const DownloadOptions& options, uint64_t& taken) {
  const uint64_t cap = compressedCap(size, taken);
  if (cap == 0) return false;
  const FrameLimits limits{size, kMaxBody, cap};
  auto body = fetchCompressed(client, source, req.target, limits, progress, taken);
  if (!body) return false;
  const std::wstring part = req.target + L".part";
  FetchFault ignored = FetchFault::None;
  if (!rules.check(*body, ignored) || !replaceFile(part, req.target, options.replaceRetry)) {
    DeleteFileW(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

Fetched fetchVerified(const FetchRequest& req, const Progress& progress,
                      const DownloadOptions& options) {
  Fetched out;
  const auto fail = [&out](FetchFault fault, Error e) {
    out.fault = fault;
    out.error = std::move(e);
    return out;
  };
  const HttpClient& client = options.client ? *options.client : sharedHttpClient();

  DownloadOptions d = options;
  std::optional<proto::ReleaseStatement> statement;
  if (!req.key.empty()) {
    auto text = fetchStatement(client, req.url + std::string(proto::kStatementSuffix));
    if (!text) return fail(FetchFault::Trust, text.error());
    auto checked = checkStatement(*text, req.role, req.key, req.highestAccepted);
    if (!checked) return fail(FetchFault::Trust, checked.error());
    statement = std::move(*checked);
    out.release = statement->release;
    out.statement = std::move(*text);
    d.size = statement->size;
  }
  const BodyRules rules{req, statement};

  uint64_t& taken = out.taken;
  if (!req.installedVersion.empty() && !req.installed.empty() &&
      tryCompressed(client, {proto::patchName(req.url, req.installedVersion), req.installed}, req,
                    rules, d.size, progress, options, taken)) {
    out.source = FetchSource::Patch;
    return out;
  }
  if (tryCompressed(client, {proto::compressedName(req.url), {}}, req, rules, d.size, progress,
                    options, taken)) {
    out.source = FetchSource::Compressed;
    return out;
  }

  // Which check refused the body: the download reports only that one did.
  FetchFault refusedBy = FetchFault::None;
  d.check = [&](const FileDigest& body) { return rules.check(body, refusedBy); };
  d.taken = &taken;
  auto target = quarvel::fromUtf16(req.target);
  if (!target) return fail(FetchFault::Download, target.error());
  if (auto r = download(req.url, *target, progress, d); !r) {
    // With a statement, a body of another length than it names (announced, or past it) is the
    // server contradicting what was signed, not a broken transfer.
    if (refusedBy == FetchFault::None && statement && r.error().is(ErrorKind::BadData)) {
      refusedBy = FetchFault::Trust;
    }
    return fail(refusedBy == FetchFault::None ? FetchFault::Download : refusedBy, r.error());
  }
  out.source = FetchSource::Plain;
  return out;
}

}  // namespace net
