/*
 * Resolves and fetches the documents that a URL-fetched definition refers to, and keeps every
 * fetch on the root URL's origin (scheme, host and port all equal). Locate splits a reference at
 * its first '#' and resolves the rest against the referring document's base. It then names a
 * same-origin document, returns no result for an absolute URL it leaves alone, or refuses. Read
 * sends one request per hop with redirects turned off and checks each Location against the root's
 * origin. It counts every request, redirects included, against one budget shared by all reads of
 * this source.
 */
#include "plugin/definition/same_origin_source.hpp"

#include <cerrno>
#include <utility>

#include "kit/http/http.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {
namespace {

using i18n::TOrEnglish;

std::unexpected<support::Error> SameOriginRefusal(std::string reason, int code = 0) {
  return support::Fail(std::move(reason), code);
}

bool IsSameOrigin(const kit::http::Origin& a, const kit::http::Origin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The redirect's target as the answer gives it, when the status is one the client would follow.
std::optional<std::string> SameOriginRedirectLocation(const kit::http::Response& response) {
  const long status = response.status;
  // Only these statuses count as redirects. Another 3xx, or one of these without a Location
  // header, falls through to Read's status check and is refused there.
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  for (const auto& [name, value] : response.headers) {
    // Header names compare without case, and the first Location header wins.
    if (support::EqualsIgnoreAsciiCase(name, "Location")) return value;
  }
  return std::nullopt;
}

}  // namespace

SameOriginSource::SameOriginSource(const std::string& rootUrl, std::size_t requestLimit)
    : rootUrl_(rootUrl), requestLimit_(requestLimit) {}

support::Expected<std::optional<Located>> SameOriginSource::Locate(const DocumentName& from,
                                                                   std::string_view reference) {
  // Lowercased so that `FILE:` is refused like `file:`. An empty scheme is taken below as a
  // reference written without one.
  const std::string scheme = support::ToLowerAscii(kit::http::UrlScheme(reference));
  if (scheme == "file") {
    return SameOriginRefusal(TOrEnglish("a definition fetched from a URL may not refer to local files", {}));
  }
  const std::size_t hash = reference.find('#');
  std::string fragment = hash == std::string_view::npos ? "" : std::string(reference.substr(hash + 1));
  // Resolved without the fragment. With no '#', substr(0, npos) keeps the whole reference.
  const std::string url = kit::http::ResolveUrl(from.base, reference.substr(0, hash));
  const auto origin = kit::http::ParseOrigin(rootUrl_);
  const auto target = kit::http::ParseOrigin(url);
  // A root URL that does not parse, or a relative reference that resolves to something other than
  // http(s), leads to refusal. An absolute reference of another scheme gives no document.
  if (!origin || !target || (target->scheme != "http" && target->scheme != "https")) {
    if (!scheme.empty()) return std::optional<Located>();  // another kind of URL, for the service
    return SameOriginRefusal(TOrEnglish("it does not resolve to an http(s) URL", {}));
  }
  if (IsSameOrigin(*origin, *target)) {
    // The document is named by its resolved URL with the fragment dropped, so references to one
    // file differing only in fragment get equal names.
    return std::optional<Located>(Located{DocumentName{url, url, url}, std::move(fragment)});
  }
  // An absolute URL of another host is the service's to fetch, unless only this machine can.
  if (!scheme.empty() && !kit::http::IsLoopbackHost(target->host)) return std::optional<Located>();
  // Reached by a reference without a scheme that resolves to another origin, or by an absolute
  // loopback URL of another origin.
  return SameOriginRefusal(TOrEnglish("it names another origin than the definition's", {}));
}

// Redirects are followed here, hop by hop, so that none leads to another origin: a server of
// this machine could otherwise point the run at any other (a cloud's metadata address).
support::Expected<std::string> SameOriginSource::Read(const DocumentName& name, std::size_t limit) {
  // Parsed once per read. If the root URL does not parse, every redirect is refused.
  const auto origin = kit::http::ParseOrigin(rootUrl_);
  std::string url = name.id;
  for (int redirects = 0;; ++redirects) {
    // requests_ persists across Read calls, so this limit bounds the whole definition, not one
    // document.
    if (requests_ >= requestLimit_) {
      return SameOriginRefusal(TOrEnglish("the definition's documents would take more than {{.Count}} requests",
                                          {{"Count", std::to_string(requestLimit_)}}));
    }
    ++requests_;
    kit::http::Request request;
    request.url = url;
    request.bodyLimit = limit;
    // Redirects are handled by this loop so that each hop's target can be checked before it is
    // requested.
    request.followRedirects = false;
    auto response = kit::http::Send(request);
    if (!response) return SameOriginRefusal(response.error().message);
    if (const auto location = SameOriginRedirectLocation(*response)) {
      const std::string target = kit::http::ResolveUrl(url, *location);
      const auto to = kit::http::ParseOrigin(target);
      if (!origin || !to || !IsSameOrigin(*origin, *to)) {
        return SameOriginRefusal(TOrEnglish("'{{.URL}}' redirects to '{{.Target}}', outside the definition's origin",
                                            {{"URL", url}, {"Target", target}}));
      }
      // redirects counts the hops already followed. With a limit of 10, the tenth redirect is
      // followed and an eleventh is refused, so one document takes at most 11 requests.
      if (redirects == kSameOriginRedirectLimit) {
        return SameOriginRefusal(
            TOrEnglish("'{{.URL}}' redirects more than {{.Count}} times",
                       {{"URL", name.shown}, {"Count", std::to_string(kSameOriginRedirectLimit)}}));
      }
      url = target;
      continue;
    }
    if (response->status >= 200 && response->status <= 299) return std::move(response->body);
    // ENOENT lets a caller tell a missing document from other failures. Any other non-2xx status
    // carries code 0.
    const bool missing = response->status == 404 || response->status == 410;
    return SameOriginRefusal(TOrEnglish("'{{.URL}}' answered with status {{.Status}}",
                                        {{"URL", url}, {"Status", std::to_string(response->status)}}),
                             missing ? ENOENT : 0);
  }
}

}  // namespace plugin::definition
