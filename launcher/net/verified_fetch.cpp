#include "launcher/net/verified_fetch.h"

#include "base/win/win32.h"
#include "launcher/net/signature.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;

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
    auto text = fetchStatement(client, req.url + ".sig");
    if (!text) return fail(FetchFault::Trust, text.error());
    auto checked = checkStatement(*text, req.role, req.key, req.highestAccepted);
    if (!checked) return fail(FetchFault::Trust, checked.error());
    statement = std::move(*checked);
    out.release = statement->release;
    out.statement = std::move(*text);
    d.size = statement->size;
  }

  // Which check refused the body: the download reports only that one did.
  FetchFault refusedBy = FetchFault::None;
  d.check = [&](const FileDigest& body) -> quarvel::Result<void> {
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
  };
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
  return out;
}

}  // namespace net
