// The lists of the platform's Cloud Foundry v2 API (the apps of a space, the spaces of a user)
// come one page at a time; each page names the next one by its "next_url", a path on the same
// API endpoint.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kit/http/http.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace plugin::api {

// A list longer than this many pages is refused rather than read without end.
inline constexpr int kMaxCloudFoundryPages = 1000;

// The URL of the page named by `nextURL`: `apiURL` followed by it. Only a path on that endpoint
// is followed (so the origin, and with it the Authorization header, stays the endpoint's): it
// must start with a single "/" and hold no "." or ".." segment. Anything else is an error whose
// text (untranslated, like a transport error's) names it.
support::Expected<std::string> NextPageURL(std::string_view apiURL, std::string_view nextURL);

namespace detail {
// One GET of a page with the Authorization header; the body whatever the status (the listings
// read the body, not the status). No response: curl's text.
support::Expected<std::string> PageBody(const std::string& url, const std::string& token);
}  // namespace detail

// Reads the list that starts at `firstURL`, page after page, decoding each into a fresh `Page`
// (a record with a `NextURL`) and handing it to `onPage`, which may move from it. Stops after a
// page without a next page, or when `onPage` returns false (it found what it looked for).
// Errors, untranslated: no response, a page that does not decode, a next page that is not on the
// endpoint, more than `maxPages` pages.
template <typename Page>
support::Status ForEachPage(std::string_view apiURL, const std::string& firstURL, const std::string& token,
                            const std::function<bool(Page&)>& onPage, int maxPages = kMaxCloudFoundryPages) {
  std::string url = firstURL;
  for (int read = 0; read < maxPages; ++read) {
    const auto body = detail::PageBody(url, token);
    if (!body) return std::unexpected(body.error());
    Page page;
    if (auto decoded = support::json::DecodeInto(*body, page); !decoded) return decoded;
    const std::string nextURL = page.NextURL;  // before `onPage` may take the page apart
    if (!onPage(page) || nextURL.empty()) return {};
    auto next = NextPageURL(apiURL, nextURL);
    if (!next) return std::unexpected(next.error());
    url = std::move(*next);
  }
  return support::Fail("the list goes on past " + std::to_string(maxPages) + " pages");
}

}  // namespace plugin::api
