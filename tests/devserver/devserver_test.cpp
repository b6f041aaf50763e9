// The devserver over real sockets: auth routes, the bearer rule, the CDN,
// TLS on the shared port, the fault knobs, counters and the request log.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

using test_support::DevServer;
using test_support::DevServerOptions;
using test_support::TempDir;

// The two results are independent: `code` says how the transfer went and `status` what the server
// answered. A reply cut off after its header gives status 200 together with CURLE_PARTIAL_FILE,
// and a failed TLS handshake leaves status at 0. Tests therefore check the one that their case is
// about.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
  double seconds = 0;
};

// Callers fill this with designated initializers, which C++ wants in declaration order, so moving
// a field can stop calls from compiling. A new field needs a default for the calls that do not
// name it.
struct FetchOptions {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  std::string ca_file = DevServer::ca_file();
  long timeout_ms = 10000;
  long low_speed_seconds = 0;  // stall limit: less than 1 byte/s for this long
};

// Runs one request on a handle of its own, so nothing is reused between calls and each call makes
// a new connection. Tests about connection reuse drive curl themselves. A failed transfer is no
// test failure here: it comes back in `code` and `error` for the caller to judge.
Fetched fetch(const std::string& url, const FetchOptions& o = {}) {
  CURL* c = curl_easy_init();
  Fetched f;
  char err[CURL_ERROR_SIZE] = {};
  curl_slist* hdrs = nullptr;
  // curl_slist_append copies the text and returns the list's head, so the result must be assigned
  // back. The list itself is not copied by curl and has to live until the transfer is over; it is
  // freed after the perform.
  for (const auto& h : o.headers) hdrs = curl_slist_append(hdrs, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  // CURLOPT_CUSTOMREQUEST changes just the method word, while the POSTFIELDS option is what makes
  // curl send a body. An empty POST goes through here too, so that it is sent as a real POST with
  // a length of 0. curl keeps the pointer without copying, which is fine as `o` outlives the
  // perform.
  if (!o.body.empty() || o.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.c_str());
    // curl_easy_setopt is variadic, so the size must be passed as exactly a long. Giving it also
    // stops curl from measuring the body with strlen, which would end at a zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  // A transfer stopped by this limit reports CURLE_OPERATION_TIMEDOUT, the same code as the total
  // timeout above. The stall test sets it to 1 s so that it ends long before the default 10 s.
  if (o.low_speed_seconds) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.low_speed_seconds);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  // Keeps curl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The unary plus turns the lambda into a plain function pointer. Without it the closure object
  // itself would go through the variadic call, which curl cannot use. Returning anything but s * n
  // would make curl abort the transfer.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
        static_cast<std::string*>(ud)->append(p, s * n);
        return s * n;
      });
  // The body grows while the transfer runs, so the bytes that arrived before a failure stay in it.
  // The truncation and stall tests compare exactly that remainder.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  auto t0 = std::chrono::steady_clock::now();
  f.code = curl_easy_perform(c);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  // `err` is a local array that curl writes to during the perform, so its text is copied out
  // before the function returns. It stays empty if curl had nothing to report.
  f.error = err;
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);
  return f;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, then the low half: the byte 0xAF gives 10 and 15, so "af". The 32 digest
    // bytes become 64 lower-case characters, the form the manifest's hashes are compared in.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works in void
  // functions only. After bad JSON the failure is recorded with the text, and the caller goes on
  // with a default value.
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : json::Value();
}

// Decodes the middle part of a token without checking its signature, so it reads expired tokens as
// well. For "aa.bbb.cc" the dots are at 2 and 6, and substr(3, 3) gives "bbb".
json::Value claims_of(const std::string& token) {
  auto d1 = token.find('.');
  auto d2 = token.find('.', d1 + 1);
  std::string part = token.substr(d1 + 1, d2 - d1 - 1);
  // Base64 turns four characters into three bytes, so a buffer as long as the input is large
  // enough. It must then be cut to `len`, or the unused zero bytes at its end would reach the JSON
  // parser.
  std::string out(part.size(), '\0');
  size_t len = 0;
  EXPECT_EQ(0, sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), part.data(), part.size(),
                                 nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  out.resize(len);
  return parse(out);
}

// Tests depend on these details: ann has no id and is expected to get 1, bob's is fixed at 42, and
// a newly registered account must come out above 42. Changing an entry here means changing those
// expectations.
const char* kAccounts = R"([
  {"username": "ann", "email": "ann@example.org", "password": "ann-secret", "battle_tag": "Ann#1234"},
  {"username": "bob", "email": "bob@example.org", "password": "bob-secret", "id": 42}
])";

std::string login_body(const std::string& u, const std::string& p) {
  return json::write_compact(json::Value::object({{"username", u}, {"password", p}}));
}

class DevserverAuth : public ::testing::Test {
 protected:
  // One server serves the whole suite, and this fixture resets nothing between tests. Accounts
  // made by one test stay for the next, so names must not clash, and a test that changes a setting
  // has to put it back itself.
  static void SetUpTestSuite() { srv_ = new DevServer({.accounts = kAccounts}); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static DevServer& srv() { return *srv_; }

  // Signs in over HTTPS and gives the bare token. A refusal is recorded as a failure at this point
  // but does not stop the calling test.
  static std::string login(const std::string& u, const std::string& p) {
    auto r = fetch(srv().https_url() + "/api/auth/login", {.method = "POST", .body = login_body(u, p)});
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body)["data"]["token"].as_string();
  }

  static inline DevServer* srv_ = nullptr;
};

TEST_F(DevserverAuth, LoginGivesTheAccountAndASignedTokenWithItsClaims) {
  auto r = fetch(srv().https_url() + "/api/auth/login", {.method = "POST", .body = login_body("ann", "ann-secret")});
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = parse(r.body);
  EXPECT_TRUE(v["success"].as_bool());
  const json::Value& d = v["data"];
  EXPECT_EQ(d["account_id"].as_uint(), 1u);
  EXPECT_EQ(d["username"].as_string(), "ann");
  EXPECT_EQ(d["battle_tag"].as_string(), "Ann#1234");
  std::string token = d["token"].as_string();
  // Two dots mean three parts. This is an ASSERT because the checks below slice the token at its
  // dots.
  ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  // The header decodes with a plain Base64 decoder, as the front end reads it.
  EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  json::Value c = claims_of(token);
  EXPECT_EQ(c["sub"].as_string(), "1");
  EXPECT_EQ(c["username"].as_string(), "ann");
  // Comparing the two claims with each other keeps the test independent of the clock: their
  // distance is the default lifetime of one hour.
  EXPECT_EQ(c["exp"].as_uint() - c["iat"].as_uint(), 3600u);
  // Counts the characters after the last dot, which is the signature. For "a.b.cdef" that is 8 - 3
  // - 1 = 4.
  EXPECT_GE(token.size() - token.rfind('.') - 1, 32u);
}

// Two kinds of refusal: 401 for a well-formed body whose name and password do not match, 400 for a
// body without two text fields. An unknown user gets the same status as a wrong password. Both
// kinds must carry success false and an error text.
TEST_F(DevserverAuth, LoginRefusals) {
  struct Case {
    const char* what;
    std::string body;
    long status;
  } cases[] = {
      {"wrong password", login_body("ann", "nope"), 401},
      {"unknown user", login_body("zed", "ann-secret"), 401},
      {"password of another account", login_body("ann", "bob-secret"), 401},
      {"not JSON", "username=ann", 400},
      {"password missing", R"({"username":"ann"})", 400},
      {"user name not text", R"({"username":1,"password":"x"})", 400},
  };
  for (const auto& c : cases) {
    auto r = fetch(srv().http_url() + "/api/auth/login", {.method = "POST", .body = c.body});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    json::Value v = parse(r.body);
    EXPECT_FALSE(v["success"].as_bool()) << c.what;
    EXPECT_TRUE(v["error"].is_string()) << c.what;
  }
}

TEST_F(DevserverAuth, RefreshSwapsAValidTokenAndGivesTheUserIdAsText) {
  std::string token = login("bob", "bob-secret");
  auto r = fetch(srv().http_url() + "/api/auth/refresh", {.method = "POST", .body = R"({"token":")" + token + "\"}"});
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value d = parse(r.body)["data"];
  // Here the id is text, while login gives account_id as a number. The token's "sub" claim is text
  // in both replies.
  EXPECT_EQ(d["user"]["id"].as_string(), "42");
  EXPECT_EQ(d["user"]["username"].as_string(), "bob");
  EXPECT_EQ(d["user"]["email"].as_string(), "bob@example.org");
  EXPECT_EQ(claims_of(d["token"].as_string())["sub"].as_string(), "42");
}

TEST_F(DevserverAuth, RefreshRefusesTokensItDidNotIssueOrThatExpired) {
  std::string good = login("ann", "ann-secret");
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The control route lets this server sign a token that ended one second ago. Its signature is
  // good, so nothing but the time can be the reason for the refusal.
  std::string expired = parse(srv()
                                  .control("POST", "/__control/tokens/issue",
                                           R"({"username":"ann","iat":)" + std::to_string(now - 100) +
                                               ",\"exp\":" + std::to_string(now - 1) + "}")
                                  .body)["token"]
                            .as_string();
  // Same header and payload, signature of another key: another server run.
  std::string foreign;
  {
    // The second server has the same accounts, so its token names a user this server knows too. It
    // is stopped at the end of the block; the token is just text by then and stays usable.
    DevServer other({.cert = DevServerOptions::Cert::none, .accounts = kAccounts});
    auto r = fetch(other.http_url() + "/api/auth/login", {.method = "POST", .body = login_body("ann", "ann-secret")});
    foreign = parse(r.body)["data"]["token"].as_string();
  }
  // A payload changed after signing (another user name, same signature).
  std::string forged = good;
  {
    auto d1 = good.find('.'), d2 = good.rfind('.');
    std::string claims = json::write_compact(
        json::Value::object({{"sub", "42"}, {"username", "bob"}, {"iat", now}, {"exp", now + 3600}}));
    // The length sodium reports includes the terminating zero, so the string is cut back to strlen
    // afterwards. Otherwise a zero byte would sit inside the token before the last dot.
    std::string b64(sodium_base64_encoded_len(claims.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(claims.data()), claims.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    b64.resize(std::strlen(b64.c_str()));
    // The first piece ends with the first dot and the last piece begins with the last one, so the
    // new payload sits between the header and signature of the good token.
    forged = good.substr(0, d1 + 1) + b64 + good.substr(d2);
  }
  // Swaps the header alone; the payload and signature are still those of the good token.
  std::string alg_none = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0" + good.substr(good.find('.'));
  for (const std::string& bad : {expired, foreign, forged, alg_none, std::string("abc"), std::string()}) {
    auto r = fetch(srv().http_url() + "/api/auth/refresh", {.method = "POST", .body = R"({"token":")" + bad + "\"}"});
    EXPECT_EQ(r.status, 401) << bad << ": " << r.body;
    // The same token is no key to the other routes either.
    auto g = fetch(srv().http_url() + "/api/friends", {.headers = {"Authorization: Bearer " + bad}});
    EXPECT_EQ(g.status, 401) << bad;
  }
  // A missing token field is a malformed request and gives 400, unlike the empty text in the list
  // above, which is a token that fails the check and gives 401.
  EXPECT_EQ(fetch(srv().http_url() + "/api/auth/refresh", {.method = "POST", .body = "{}"}).status, 400);
}

TEST_F(DevserverAuth, RegisterCreatesAnAccountThatCanSignIn) {
  auto r = fetch(srv().http_url() + "/api/auth/register",
                 {.method = "POST", .body = R"({"email":"cat@example.org","password":"cat-secret","username":"cat"})"});
  ASSERT_EQ(r.status, 201) << r.body;
  json::Value d = parse(r.body)["data"];
  EXPECT_EQ(d["username"].as_string(), "cat");
  // The highest id among the configured accounts is 42, so a larger one cannot collide with either
  // of them.
  EXPECT_GT(d["account_id"].as_uint(), 42u);
  EXPECT_TRUE(d["token"].is_string());
  EXPECT_EQ(claims_of(d["token"].as_string())["username"].as_string(), "cat");
  EXPECT_FALSE(login("cat", "cat-secret").empty());
}

// A taken name is a conflict (409) and is found whatever its case; input of the wrong form is 400
// with one common text. The 400 rows with JSON bodies each spoil one field, so a row that passes
// by mistake points at the rule for that field.
TEST_F(DevserverAuth, RegisterRefusals) {
  struct Case {
    const char* what;
    std::string body;
    long status;
    const char* error;
  } cases[] = {
      {"taken", R"({"email":"a@example.org","password":"secret","username":"ann"})", 409, "Username already exists"},
      {"taken in other case", R"({"email":"a@example.org","password":"secret","username":"ANN"})", 409,
       "Username already exists"},
      {"short password", R"({"email":"d@example.org","password":"12345","username":"dan"})", 400, "Invalid input data"},
      {"bad e-mail", R"({"email":"d@example.c","password":"secret","username":"dan"})", 400, "Invalid input data"},
      {"empty user name", R"({"email":"d@example.org","password":"secret","username":""})", 400, "Invalid input data"},
      {"missing e-mail", R"({"password":"secret","username":"dan"})", 400, "Invalid input data"},
      {"not JSON", "dan", 400, "Invalid input data"},
  };
  for (const auto& c : cases) {
    auto r = fetch(srv().http_url() + "/api/auth/register", {.method = "POST", .body = c.body});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(parse(r.body)["error"].as_string(), c.error) << c.what;
  }
  // None of the refused ones exists afterwards.
  EXPECT_EQ(fetch(srv().http_url() + "/api/auth/login", {.method = "POST", .body = login_body("dan", "secret")}).status,
            401);
}

TEST_F(DevserverAuth, EveryApiRouteOutsideAuthWantsABearerToken) {
  std::string token = login("ann", "ann-secret");
  // The list mixes served and unknown paths on purpose. An unknown one gives 401 without a token
  // and 404 with it, which shows that the token is checked before the route is looked up.
  for (const char* path : {"/api/friends", "/api/users/search?q=a", "/api/anything/else", "/api"}) {
    EXPECT_EQ(fetch(srv().http_url() + path).status, 401) << path;
    EXPECT_EQ(fetch(srv().http_url() + path, {.headers = {"Authorization: " + token}}).status, 401)
        << path << " without the Bearer prefix";
    // Past the check: the served paths answer, the others are unknown.
    const bool served = std::string_view(path).starts_with("/api/friends") ||
                        std::string_view(path).starts_with("/api/users");
    EXPECT_EQ(fetch(srv().http_url() + path, {.headers = {"Authorization: Bearer " + token}}).status,
              served ? 200 : 404)
        << path;
  }
}

TEST_F(DevserverAuth, TokenLifetimeAndIssueTimeAreSettable) {
  ASSERT_EQ(srv().control("POST", "/__control/tokens", R"({"lifetime_seconds":1000,"iat":1700000000})").status, 200);
  std::string t = login("ann", "ann-secret");
  // The server is shared, so the settings go back as soon as the token is made and before its
  // claims are checked. Left in place, they would make later logins in this suite yield tokens
  // that have already expired.
  ASSERT_EQ(srv().control("POST", "/__control/tokens", R"({"lifetime_seconds":3600,"iat":null})").status, 200);
  json::Value c = claims_of(t);
  EXPECT_EQ(c["iat"].as_uint(), 1700000000u);
  // The set issue time plus the set lifetime: 1700000000 + 1000.
  EXPECT_EQ(c["exp"].as_uint(), 1700001000u);
  // That token lies in the past, so it opens nothing.
  EXPECT_EQ(fetch(srv().http_url() + "/api/friends", {.headers = {"Authorization: Bearer " + t}}).status, 401);
}

TEST(DevserverOptions, TokenLifetimeFromTheCommandLine) {
  // Command-line settings need a server of their own. Plain HTTP is enough for this, so it runs
  // without a certificate.
  DevServer srv({.cert = DevServerOptions::Cert::none, .accounts = kAccounts, .args = {"--token-lifetime", "90"}});
  auto r = fetch(srv.http_url() + "/api/auth/login", {.method = "POST", .body = login_body("ann", "ann-secret")});
  json::Value c = claims_of(parse(r.body)["data"]["token"].as_string());
  EXPECT_EQ(c["exp"].as_uint() - c["iat"].as_uint(), 90u);
}

// ---- CDN ----------------------------------------------------------------------

class DevserverCdn : public ::testing::Test {
 protected:
  // The build directory is filled before the server is started on it and then stays unchanged for
  // the suite. Tests share both, and what they change on the server is undone by the reset in
  // TearDown.
  static void SetUpTestSuite() {
    dir_ = new TempDir("vyr-devserver-build");
    auto put = [](const std::string& rel, const std::string& data) {
      auto p = dir_->path() / rel;
      std::filesystem::create_directories(p.parent_path());
      // The stream is a temporary, so it is flushed and closed at the end of this statement and
      // the file is complete when `put` returns.
      std::ofstream(p, std::ios::binary) << data;
    };
    // The 17 extra bytes keep the size, 3145745, off any round block boundary, so a lost tail
    // would show.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats every 256 bytes and the second changes every 512, so neighbouring
    // blocks differ: byte 0 is 0 while byte 512 is 1. A block sent twice or in the wrong place
    // therefore changes the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    put("Vyr.exe", "MZ stand-in");
    put("Data/common.MPQ", big);
    put("Data/enUS/patch enUS.MPQ", "spaces in the name");
    put("empty.txt", "");
    // The link leads out of the build directory. It must neither appear in the manifest nor be
    // reachable under /files.
    std::filesystem::create_symlink("/etc/passwd", dir_->path() / "link");
    srv_ = new DevServer({.build_dir = dir_->path(), .args = {"--build-version", "2.4.6"}});
  }
  static void TearDownTestSuite() {
    // The server goes first, so that it is not running on a directory that has just been removed.
    delete srv_;
    delete dir_;
  }
  static DevServer& srv() { return *srv_; }
  // Reads the file from disk, so expected sizes and digests do not depend on anything the server
  // says.
  static std::string content(const std::string& rel) {
    std::ifstream in(dir_->path() / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs after each test, also after a failed one, so a fault rule set by a test that stopped
  // early does not reach the next. The request log test, which expects exactly one entry, relies
  // on this too.
  void TearDown() override { srv().reset(); }

  static inline TempDir* dir_ = nullptr;
  static inline DevServer* srv_ = nullptr;
};

TEST_F(DevserverCdn, ManifestListsEveryFileWithSizeDigestAndAUrlBackHere) {
  // The URLs inside the manifest must begin with the address the client used, so the same manifest
  // is fetched by three addresses and each entry is then followed.
  for (const std::string& base : {srv().http_url(), srv().https_url(), srv().https_url("localhost")}) {
    auto r = fetch(base + "/manifest.json");
    ASSERT_EQ(r.status, 200) << base << r.error;
    json::Value m = parse(r.body);
    EXPECT_EQ(m["version"].as_string(), "2.4.6");
    const auto& files = m["files"].as_object();
    ASSERT_EQ(files.size(), 4u) << "the symbolic link is not served";
    std::uint64_t total = 0;
    for (const auto& [rel, fi] : files) {
      std::string data = content(rel);
      EXPECT_EQ(fi["path"].as_string(), rel);
      EXPECT_EQ(fi["size"].as_uint(), data.size()) << rel;
      EXPECT_EQ(fi["hash"].as_string(), sha256_hex(data)) << rel;
      total += data.size();
      std::string url = fi["url"].as_string();
      EXPECT_TRUE(url.starts_with(base + "/")) << url;
      auto got = fetch(url);
      EXPECT_EQ(got.status, 200) << url;
      EXPECT_EQ(sha256_hex(got.body), fi["hash"].as_string()) << url;
    }
    // Adds up to 3145745 + 11 + 18 + 0 = 3145774 bytes for the four files; the empty one counts as
    // an entry but adds nothing.
    EXPECT_EQ(m["total_size"].as_uint(), total);
  }
}

TEST_F(DevserverCdn, OnlyManifestFilesAreServed) {
  // Covers the link, paths that climb out of the directory, a folder instead of a file, and a name
  // that differs from Vyr.exe in case alone. All of them get the same 404.
  for (const char* path : {"/files/link", "/files/../CMakeLists.txt", "/files/%2e%2e/etc/passwd", "/files/Data",
                           "/files/", "/files/vyr.exe", "/nothing"}) {
    EXPECT_EQ(fetch(srv().http_url() + path).status, 404) << path;
  }
}

TEST_F(DevserverCdn, LatestAndChangelogAreServedAndReplaceable) {
  json::Value latest = parse(fetch(srv().http_url() + "/latest.json").body);
  EXPECT_EQ(latest["version"].as_string(), VYR_LAUNCHER_VERSION);
  EXPECT_TRUE(latest["notes"].is_string());
  EXPECT_TRUE(latest["pub_date"].is_string());
  for (const char* key : {"linux-x86_64", "windows-x86_64"}) {
    EXPECT_TRUE(latest["platforms"][key]["url"].is_string()) << key;
    EXPECT_TRUE(latest["platforms"][key]["signature"].is_string()) << key;
  }

  json::Value log = parse(fetch(srv().http_url() + "/changelog.json").body);
  EXPECT_TRUE(log["version"].is_string());
  EXPECT_TRUE(log["lastUpdated"].is_string());
  // Stops the test here when the list is too short; the loop below would otherwise pass over an
  // empty list without checking anything.
  ASSERT_GT(log["entries"].size(), 3u) << "more than the card shows, so the full view has work";
  for (const auto& e : log["entries"].as_array()) {
    for (const char* k : {"id", "version", "date", "title", "type", "priority", "description"})
      EXPECT_TRUE(e[k].is_string()) << k;
    for (const auto& ch : e["changes"].as_array()) {
      EXPECT_TRUE(ch["category"].is_string());
      EXPECT_TRUE(ch["description"].is_string());
    }
  }

  ASSERT_EQ(srv().control("PUT", "/__control/cdn/latest", R"({"version":"9.9.9"})").status, 200);
  // Compares text, not parsed JSON: the replacement document comes back exactly as it was put. The
  // step is last because the checks above need the built-in one.
  EXPECT_EQ(fetch(srv().http_url() + "/latest.json").body, R"({"version":"9.9.9"})");
}

TEST_F(DevserverCdn, TlsAndPlainHttpShareThePortAndTheCertificateIsChecked) {
  EXPECT_EQ(fetch(srv().http_url() + "/latest.json").status, 200);
  EXPECT_EQ(fetch(srv().https_url() + "/latest.json").status, 200);
  EXPECT_EQ(fetch(srv().https_url("localhost") + "/latest.json").status, 200);
  // A client that trusts another CA refuses this server.
  auto r = fetch(srv().https_url() + "/latest.json", {.ca_file = DevServer::other_ca_file()});
  EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
}

// A reply from memory far larger than a TLS record reaches curl whole over
// HTTPS (it used to stop after the header once the body passed 16 KiB),
// twice on one kept-alive connection, byte for byte the manifest that plain
// HTTP serves but for the address its entries name.
TEST(DevserverLargeBodies, CurlFetchesA12MiBManifestOverHttpsWhole) {
  TempDir build("vyr-big-manifest");
  // Long names make a large manifest of small files: over 1 KiB an entry.
  const std::string folder(200, 'd');
  std::filesystem::create_directories(build.path() / folder);
  const int files = 11000;
  for (int i = 0; i < files; ++i)
    std::ofstream(build.path() / folder / (std::to_string(i) + std::string(200, 'f') + ".pak")) << i;
  DevServer srv({.build_dir = build.path()});

  auto plain = fetch(srv.http_url() + "/manifest.json", {.timeout_ms = 60000});
  ASSERT_EQ(plain.status, 200) << plain.error;
  ASSERT_GE(plain.body.size(), 12u << 20) << "the fixture must make a 12 MiB manifest";

  std::string expected;
  const std::string from = srv.http_url() + "/", to = srv.https_url() + "/";
  // Rewrites each http address to the https one. With from "A/" and to "BB/", the text "xA/y"
  // gives "x", then "BB/", then "y". When nothing more is found, min turns npos into the text's
  // length, so the rest is copied and `at` moves past the end, which stops the loop.
  for (std::size_t at = 0, hit; at < plain.body.size(); at = hit + from.size()) {
    hit = std::min(plain.body.find(from, at), plain.body.size());
    expected.append(plain.body, at, hit - at);
    if (hit < plain.body.size()) expected += to;
  }
  TempDir out("vyr-curl-out");
  const std::string url = srv.https_url() + "/manifest.json";
  // One curl process fetches both URLs, so it can keep the connection. The -w line is written once
  // per transfer, and num_connects is 1 for a transfer that had to connect and 0 for one that
  // reused. A stall of 10 s ends the run with an error instead of using up the whole minute.
  const std::string cmd =
      "cd '" + out.path().string() + "' && curl -sS --cacert '" + DevServer::ca_file() +
      "' --max-time 60 --speed-limit 1 --speed-time 10 -w '%{http_code} %{size_download} %{num_connects}\\n' -o first '" +
      url + "' -o second '" + url + "' >report 2>errors";
  const int rc = std::system(cmd.c_str());
  const std::string errors = test_support::read_all(out.path() / "errors");
  ASSERT_EQ(rc, 0) << errors;
  const std::string size = std::to_string(expected.size());
  EXPECT_EQ(test_support::read_all(out.path() / "report"), "200 " + size + " 1\n200 " + size + " 0\n")
      << "both whole, the second on the first one's connection";

  for (const char* name : {"first", "second"}) {
    const std::string got = test_support::read_all(out.path() / name);
    EXPECT_EQ(got.size(), expected.size()) << name;
    // EXPECT_EQ would print both texts on a mismatch, and they are over 12 MiB each.
    EXPECT_TRUE(got == expected) << name << " differs from the plain HTTP manifest";
  }
  EXPECT_EQ(parse(test_support::read_all(out.path() / "first"))["files"].size(), static_cast<std::size_t>(files));
}

// One certificate fails on the host name and the other on the issuing CA. curl reports both with
// the same code, so two servers are needed to tell that each check works.
TEST(DevserverCerts, TheRefusalCertificatesAreRefused) {
  DevServer other_host({.cert = DevServerOptions::Cert::other_host});
  auto r = fetch(other_host.https_url() + "/latest.json");
  EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
  DevServer other_ca({.cert = DevServerOptions::Cert::other_ca});
  r = fetch(other_ca.https_url() + "/latest.json");
  EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
  // Both still answer plain HTTP, so the refusal is the certificate's.
  EXPECT_EQ(fetch(other_ca.http_url() + "/latest.json").status, 200);
}

TEST(DevserverCerts, HttpsIsOffWithoutACertificate) {
  DevServer srv({.cert = DevServerOptions::Cert::none});
  EXPECT_EQ(fetch(srv.http_url() + "/latest.json").status, 200);
  // Any failure will do: which code curl gives depends on how the connection breaks during the
  // handshake.
  EXPECT_NE(fetch(srv.https_url() + "/latest.json").code, CURLE_OK);
}

// ---- fault knobs ---------------------------------------------------------------

TEST_F(DevserverCdn, StatusKnobAnswersTheNamedPathOnly) {
  for (int status : {404, 500, 503}) {
    // Each round expects its own status, so setting rules has to override those of the round
    // before.
    srv().set_faults(R"({"path":"/manifest.json","status":)" + std::to_string(status) + R"(,"body":"busy"})");
    auto r = fetch(srv().https_url() + "/manifest.json");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "busy");
    EXPECT_EQ(fetch(srv().https_url() + "/latest.json").status, 200);
  }
  srv().clear_faults();
  EXPECT_EQ(fetch(srv().https_url() + "/manifest.json").status, 200);
}

TEST_F(DevserverCdn, BodyFaultsBreakTheTransferAsNamed) {
  const std::string path = "/files/Data/common.MPQ";
  const std::string want = content("Data/common.MPQ");
  for (const std::string& base : {srv().http_url(), srv().https_url()}) {
    srv().set_faults(R"({"path":")" + path + R"(","truncate_after_bytes":1000})");
    auto r = fetch(base + path);
    // The header announces the full length and the connection ends after 1000 bytes. That is how
    // curl can tell a cut body from a short one.
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << base << r.error;
    EXPECT_EQ(r.body, want.substr(0, 1000));

    srv().set_faults(R"({"path":")" + path + R"(","tamper":true})");
    r = fetch(base + path);
    // Tampering keeps the length and the transfer succeeds, so the digest is the one thing that
    // gives it away. A client that checks only size and status would accept this file.
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body.size(), want.size());
    EXPECT_NE(sha256_hex(r.body), sha256_hex(want));

    srv().set_faults(R"({"path":")" + path + R"(","close_after_headers":true})");
    r = fetch(base + path);
    // The header arrives whole, so the status is 200 even though no byte of the promised body
    // follows.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << r.error;
    EXPECT_TRUE(r.body.empty());
  }
  // A rule for one path leaves the others alone.
  auto other = fetch(srv().http_url() + "/files/Vyr.exe");
  EXPECT_EQ(other.body, "MZ stand-in");
}

TEST_F(DevserverCdn, StallSendsThatManyBytesThenNothing) {
  srv().set_faults(R"({"path":"/files/Data/common.MPQ","stall_after_bytes":5000})");
  auto r = fetch(srv().https_url() + "/files/Data/common.MPQ", {.low_speed_seconds = 1});
  // The connection stays open during a stall, so there is no early end to notice; curl gives up
  // through the 1 s low-speed limit.
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << r.error;
  EXPECT_EQ(r.body.size(), 5000u);
  // The stalled request ends on the server once the client gave up.
  for (int i = 0; i < 100 && parse(srv().counters())["in_flight"].as_uint() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(parse(srv().counters())["in_flight"].as_uint(), 0u);
}

TEST_F(DevserverCdn, RateAndLatencySlowTheReplyDown) {
  // 3 MiB at 12 MiB/s: about a quarter of a second, and the body is whole.
  srv().set_faults(R"({"path":"/files/Data/common.MPQ","rate_bytes_per_s":12582912})");
  auto r = fetch(srv().http_url() + "/files/Data/common.MPQ");
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, content("Data/common.MPQ"));
  // Only a lower limit is checked, here and for the latency below, so a slow machine cannot fail
  // the test. 3145745 bytes at this rate take 0.25 s, which leaves some slack above 0.2.
  EXPECT_GE(r.seconds, 0.2);

  // This rule names no path and still has to slow down /latest.json.
  srv().set_faults(R"({"latency_ms":300})");
  r = fetch(srv().http_url() + "/latest.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(r.seconds, 0.3);
}

TEST_F(DevserverCdn, BadFaultRulesAreRefused) {
  // An unknown key, a status given as text, a number that is no HTTP status, an array instead of
  // an object, and text that is not JSON. The empty list afterwards shows that a refused rule
  // leaves nothing behind.
  for (const char* body : {R"({"latency":5})", R"({"status":"503"})", R"({"status":42})", "[1]", "nope"}) {
    EXPECT_EQ(srv().control("POST", "/__control/faults", body).status, 400) << body;
  }
  EXPECT_EQ(srv().control("GET", "/__control/faults").body, "[]");
}

TEST(DevserverOptions, FaultsFromTheCommandLine) {
  // --status takes path=code:body in one argument, and --fault takes the same JSON as the control
  // route. Both rules are active together on their own paths.
  DevServer srv({.cert = DevServerOptions::Cert::none,
                 .args = {"--status", "/latest.json=503:down for tests", "--fault",
                          R"({"path":"/changelog.json","truncate_after_bytes":10})"}});
  auto r = fetch(srv.http_url() + "/latest.json");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "down for tests");
  EXPECT_EQ(fetch(srv.http_url() + "/changelog.json").code, CURLE_PARTIAL_FILE);
}

// ---- counters and the request log --------------------------------------------------

TEST_F(DevserverCdn, CountersSeeConcurrentRequestsAndReset) {
  // Six requests held by the server until their clients let go: all six are
  // in flight at once whatever the machine's speed.
  srv().set_faults(R"({"path":"/latest.json","hang":true})");
  // Declared before the futures on purpose. Locals are destroyed in reverse order and a future
  // from std::async waits for its thread, so the flag still exists for as long as any thread can
  // read it.
  std::atomic<bool> let_go{false};
  std::vector<std::future<CURLcode>> all;
  for (int i = 0; i < 6; ++i)
    all.push_back(std::async(std::launch::async, [&let_go] {
      // Each thread has its own handle, as a curl handle must not be used by two threads at once.
      // `fetch` is not used because these requests have to end on a signal from the test.
      CURL* c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, (srv().https_url() + "/latest.json").c_str());
      curl_easy_setopt(c, CURLOPT_CAINFO, DevServer::ca_file().c_str());
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      // Progress reports are off by default, and without this line the callback that reads
      // `let_go` would not be called.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &let_go);
      curl_easy_setopt(
          c, CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            // A nonzero result makes curl give up with CURLE_ABORTED_BY_CALLBACK. curl calls this
            // regularly even while no data arrives, so the hanging requests notice the flag.
            return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
          });
      CURLcode code = curl_easy_perform(c);
      curl_easy_cleanup(c);
      return code;
    }));
  // Polls the counters until `ready` holds; a hang guard of 60 s fails the
  // test instead of waiting for ever.
  auto counters_when = [](const std::function<bool(const json::Value&)>& ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      json::Value c = parse(srv().counters());
      // When time runs out the last counters are returned as they are, and the expectations on
      // them report what was seen.
      if (ready(c) || std::chrono::steady_clock::now() > give_up) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // All six must be seen in flight before the flag is set; otherwise some could be aborted before
  // they reach the server, and the peak would be less than 6.
  json::Value during = counters_when([](const json::Value& c) { return c["in_flight"].as_uint() == 6; });
  let_go = true;
  for (auto& f : all) EXPECT_EQ(f.get(), CURLE_ABORTED_BY_CALLBACK);
  // Polled again, since the clients are done before the server has noticed that they left.
  json::Value after = counters_when([](const json::Value& c) { return c["in_flight"].as_uint() == 0; });
  EXPECT_EQ(during["in_flight"].as_uint(), 6u);
  EXPECT_EQ(after["in_flight"].as_uint(), 0u);
  EXPECT_EQ(after["peak_in_flight"].as_uint(), 6u);
  EXPECT_EQ(after["per_path"]["/latest.json"].as_uint(), 6u);
  EXPECT_FALSE(after["per_path"].contains("/__control/counters")) << "control requests are not counted";
  srv().clear_faults();

  // Done with nothing in flight, so the peak can fall back to 0 along with the total and the
  // paths.
  ASSERT_EQ(srv().control("POST", "/__control/counters/reset").status, 200);
  json::Value reset = parse(srv().counters());
  EXPECT_EQ(reset["peak_in_flight"].as_uint(), 0u);
  EXPECT_EQ(reset["total"].as_uint(), 0u);
  EXPECT_EQ(reset["per_path"].size(), 0u);
}

TEST_F(DevserverCdn, RequestLogKeepsWhatWasSent) {
  auto r = fetch(srv().https_url() + "/api/auth/login?x=1&y=a%20b",
                 {.method = "POST",
                  .body = R"({"password":"p","username":"u"})",
                  .headers = {"Content-Type: application/json", "X-Probe: one two"}});
  // This server was started without an account list, so the login is refused. The log has to keep
  // refused requests as well.
  EXPECT_EQ(r.status, 401);
  json::Value log = parse(srv().requests());
  const auto& reqs = log["requests"].as_array();
  ASSERT_EQ(reqs.size(), 1u) << "control requests are not logged";
  const json::Value& e = reqs[0];
  EXPECT_EQ(e["method"].as_string(), "POST");
  EXPECT_EQ(e["path"].as_string(), "/api/auth/login");
  // The query is kept as sent, with %20 still encoded, and the body below keeps its original key
  // order. The log holds the raw text, not a parsed and rewritten form.
  EXPECT_EQ(e["query"].as_string(), "x=1&y=a%20b");
  EXPECT_EQ(e["body"].as_string(), R"({"password":"p","username":"u"})");
  std::map<std::string, std::string> headers;
  // The log stores headers as [name, value] pairs. Putting them in a map makes them easy to look
  // up; of a repeated name the last value would win.
  for (const auto& h : e["headers"].as_array()) headers[h.as_array()[0].as_string()] = h.as_array()[1].as_string();
  EXPECT_EQ(headers["X-Probe"], "one two");
  EXPECT_EQ(headers["Content-Type"], "application/json");

  ASSERT_EQ(srv().control("DELETE", "/__control/requests").status, 200);
  EXPECT_EQ(parse(srv().requests())["requests"].size(), 0u);
}

TEST_F(DevserverCdn, KeepAliveCarriesManyRequestsOnOneConnection) {
  CURL* c = curl_easy_init();
  std::string sink;
  curl_easy_setopt(c, CURLOPT_CAINFO, DevServer::ca_file().c_str());
  // Discards the body but reports it as taken. Without a write function curl would print the file
  // to standard output.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long connects = 0;
  for (int i = 0; i < 5; ++i) {
    curl_easy_setopt(c, CURLOPT_URL, (srv().https_url() + "/files/Vyr.exe").c_str());
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
    long n = 0;
    // The number is for the last transfer alone, so it is summed: 1 for the first and 0 for the
    // four that reuse the connection. The handle must stay the same through the loop, since it
    // holds the open connection.
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &n);
    connects += n;
  }
  curl_easy_cleanup(c);
  EXPECT_EQ(connects, 1);
}

// The administration routes answer an active "admin" account only, and take
// the audit fields from that account.
class DevserverAdmin : public ::testing::Test {
 protected:
  // Three ranks are needed: an administrator, a game master and an account without a role. The
  // server is shared and not reset between tests, so each test looks up or removes what it made
  // instead of assuming an empty server.
  static void SetUpTestSuite() {
    srv_ = new DevServer(
        {.accounts = R"([
      {"username": "root", "email": "root@example.org", "password": "root-secret", "role": "admin"},
      {"username": "gm1", "email": "gm1@example.org", "password": "gm1-secret", "role": "gm"},
      {"username": "pat", "email": "pat@example.org", "password": "pat-secret"}])",
         .args = {"--ftp-credentials", R"({"host":"127.0.0.1","port":2121,"username":"deploy","password":"pw"})"}});
  }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static DevServer& srv() { return *srv_; }
  static std::string login(const std::string& u, const std::string& p) {
    auto r = fetch(srv().https_url() + "/api/auth/login", {.method = "POST", .body = login_body(u, p)});
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body)["data"]["token"].as_string();
  }
  // Sends the token and a JSON content type with each request. The body is sent for any method as
  // soon as it is not empty, so a GET can carry one too.
  static Fetched call(const std::string& token, const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return fetch(srv().https_url() + path,
                 {.method = method,
                  .body = body,
                  .headers = {"Authorization: Bearer " + token, "Content-Type: application/json"}});
  }
  static inline DevServer* srv_ = nullptr;
};

TEST_F(DevserverAdmin, OnlyAnAdministratorIsServed) {
  const std::string admin = login("root", "root-secret");
  for (const auto& [user, pass] : {std::pair{"gm1", "gm1-secret"}, std::pair{"pat", "pat-secret"}}) {
    const std::string t = login(user, pass);
    for (const char* path : {"/api/admin/users/profile", "/api/admin/builds", "/api/admin/cdn/ftp-credentials",
                             "/api/admin/users", "/api/admin/changelog"})
      EXPECT_EQ(call(t, "GET", path).status, 403) << user << " " << path;
    EXPECT_EQ(call(t, "POST", "/api/admin/builds", R"({"version":"9"})").status, 403);
  }
  EXPECT_EQ(fetch(srv().https_url() + "/api/admin/builds").status, 401);
  auto profile = call(admin, "GET", "/api/admin/users/profile");
  ASSERT_EQ(profile.status, 200);
  EXPECT_TRUE(parse(profile.body)["data"]["is_admin"].as_bool());
  auto creds = parse(call(admin, "GET", "/api/admin/cdn/ftp-credentials").body)["data"];
  EXPECT_EQ(creds["port"].as_uint(), 2121u);
  EXPECT_EQ(creds["username"].as_string(), "deploy");
  // /health needs nobody.
  EXPECT_EQ(parse(fetch(srv().https_url() + "/health").body)["version"].as_string(), "devserver");
}

TEST_F(DevserverAdmin, BuildsKeepTheSenderAsCreatorAndDeployer) {
  const std::string admin = login("root", "root-secret");
  auto made = call(admin, "POST", "/api/admin/builds",
                   R"({"version":"2.0","description":"d","source_path":"/b","cdn_base_url":"https://c",)"
                   R"("manifest_data":{"files":{},"version":"2.0","total_size":0},"file_count":0,"total_size":0,)"
                   R"("created_by":"mallory"})");
  ASSERT_EQ(made.status, 201) << made.body;
  json::Value b = parse(made.body)["data"];
  // The body claims another creator, and the server must put in the account behind the token. The
  // same holds for deployed_by below.
  EXPECT_EQ(b["created_by"].as_string(), "root");
  EXPECT_EQ(b["status"].as_string(), "ready");
  const std::string id = b["id"].as_string();
  auto listed = parse(call(admin, "GET", "/api/admin/builds").body)["data"];
  ASSERT_TRUE(listed.is_array());
  // The new build is looked for at the end of the list, so the order of the reply matters here:
  // the latest one comes last.
  EXPECT_EQ(listed.as_array().back()["id"].as_string(), id);
  auto st = call(admin, "PUT", "/api/admin/builds/" + id + "/status", R"({"status":"deployed","deployed_by":"admin"})");
  ASSERT_EQ(st.status, 200);
  EXPECT_EQ(parse(st.body)["data"]["deployed_by"].as_string(), "root");
  EXPECT_EQ(call(admin, "DELETE", "/api/admin/builds/" + id).status, 200);
  EXPECT_EQ(call(admin, "GET", "/api/admin/builds/" + id).status, 404);
}

TEST_F(DevserverAdmin, UsersAreTheAccountsWithTheirRoles) {
  const std::string admin = login("root", "root-secret");
  auto made = call(admin, "POST", "/api/admin/users",
                   R"({"username":"dev9","email":"dev9@example.org","password":"dev9-secret","role":"developer"})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::uint64_t id = parse(made.body)["data"]["id"].as_uint();
  // Sends the one field to change, so the update has to accept a partial object.
  auto up = call(admin, "PUT", "/api/admin/users/" + std::to_string(id), R"({"is_active":false})");
  EXPECT_FALSE(parse(up.body)["data"]["is_active"].as_bool());
  EXPECT_EQ(call(admin, "POST", "/api/admin/users",
                 R"({"username":"x1","email":"x1@example.org","password":"secret1","role":"root"})")
                .status,
            400);
  const std::uint64_t me = parse(call(admin, "GET", "/api/admin/users/profile").body)["data"]["id"].as_uint();
  // Administrators may neither take their own role away nor delete themselves, so the one who is
  // signed in cannot lock everybody out.
  EXPECT_EQ(call(admin, "PUT", "/api/admin/users/" + std::to_string(me), R"({"role":"gm"})").status, 400);
  EXPECT_EQ(call(admin, "DELETE", "/api/admin/users/" + std::to_string(me)).status, 400);
  EXPECT_EQ(call(admin, "DELETE", "/api/admin/users/" + std::to_string(id)).status, 200);
}

TEST_F(DevserverAdmin, GameRoutesServeAdministratorsAndRecordTheSender) {
  const std::string admin = login("root", "root-secret");
  const std::string gm = login("gm1", "gm1-secret");
  // The same body goes along with each of these, GET or POST. It holds a usable command, so the
  // 403 cannot come from bad input.
  for (const auto& [method, path] :
       {std::pair{"GET", "/api/admin/players/online"}, std::pair{"GET", "/api/admin/players/search?q=al"},
        std::pair{"POST", "/api/admin/gm/command"}, std::pair{"POST", "/api/admin/soap/command"},
        std::pair{"GET", "/api/admin/cdn/api-credentials"}})
    EXPECT_EQ(call(gm, method, path, R"({"command":"announce","args":{"message":"hi"}})").status, 403) << path;

  ASSERT_EQ(srv()
                .control("PUT", "/__control/game/players", R"([
    {"guid":1,"name":"Abner","class":1,"level":80,"online":true},
    {"guid":2,"name":"Gabby","class":4,"level":20,"online":false},
    {"guid":3,"name":"Zed","class":9,"level":70,"online":true}])")
                .status,
            200);
  auto names = [](const Fetched& r) {
    std::vector<std::string> out;
    const json::Value v = parse(r.body);
    for (const auto& p : v["data"].as_array()) out.push_back(p["name"].as_string());
    return out;
  };
  EXPECT_EQ(names(call(admin, "GET", "/api/admin/players/online")), (std::vector<std::string>{"Abner", "Zed"}));
  // The search ignores case, matches anywhere in the name and includes players who are offline:
  // "AB" is at the start of Abner and inside Gabby.
  EXPECT_EQ(names(call(admin, "GET", "/api/admin/players/search?q=AB")), (std::vector<std::string>{"Abner", "Gabby"}));
  EXPECT_TRUE(names(call(admin, "GET", "/api/admin/players/search?q=")).empty());
  // A missing q is an error, while the empty one above is a valid search that finds nobody.
  EXPECT_EQ(call(admin, "GET", "/api/admin/players/search").status, 400);

  // The issuer is the token's account; an untouched quantity means one item.
  auto r = call(admin, "POST", "/api/admin/gm/command",
                R"({"command":"add_item","args":{"playerName":"abner","itemId":"6948"},"issued_by":"mallory"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r.body)["data"]["issued_by"].as_string(), "root");
  // The reply uses the stored spelling of the name although the request wrote it in lower case,
  // and the item number arrives as text.
  EXPECT_EQ(parse(r.body)["data"]["result"].as_string(), "Added 1 x item 6948 to Abner");
  // Bad input is refused with a reason and changes nothing.
  for (const char* bad : {R"({"command":"add_item","args":{"playerName":"Abner","itemId":"6948","quantity":"0"}})",
                          R"({"command":"add_item","args":{"playerName":"Abner","itemId":"12x"}})",
                          R"({"command":"ban","args":{"playerName":"Abner","reason":"  ","duration":"7d"}})",
                          R"({"command":"rm -rf","args":{}})", R"({"command":"kick","args":"Abner"})"})
    EXPECT_EQ(call(admin, "POST", "/api/admin/gm/command", bad).status, 400) << bad;
  // A player nobody has heard of gives 404, while Gabby below exists but is offline, which gives
  // 409.
  EXPECT_EQ(call(admin, "POST", "/api/admin/gm/command", R"({"command":"kick","args":{"playerName":"Nobody"}})").status,
            404);
  EXPECT_EQ(call(admin, "POST", "/api/admin/gm/command", R"({"command":"kick","args":{"playerName":"Gabby"}})").status,
            409);
  ASSERT_EQ(call(admin, "POST", "/api/admin/gm/command", R"({"command":"kick","args":{"playerName":"Zed"}})").status,
            200);
  EXPECT_EQ(names(call(admin, "GET", "/api/admin/players/online")), (std::vector<std::string>{"Abner"}));
  auto state = parse(srv().control("GET", "/__control/game").body);
  // Just the add_item and the kick of Zed went through. The refused commands in between must leave
  // no entry, so the kick is at index 1.
  ASSERT_EQ(state["commands"].as_array().size(), 2u);
  EXPECT_EQ(state["commands"].as_array()[1]["command"].as_string(), "kick");

  // The console answers a few commands and refuses the rest in its reply.
  auto info = parse(call(admin, "POST", "/api/admin/soap/command", R"({"command":"server info"})").body);
  EXPECT_TRUE(info["success"].as_bool());
  // Abner is the one player left online after the kick, so this number depends on the steps above.
  EXPECT_EQ(info["result"].as_string(), "Torvanis devserver. Players online: 1");
  auto refused = parse(call(admin, "POST", "/api/admin/soap/command", R"({"command":"shutdown 0"})").body);
  EXPECT_FALSE(refused["success"].as_bool());
  EXPECT_EQ(refused["error"].as_string(), "Unknown command");

  // The CDN provider's secrets never travel back in clear.
  EXPECT_EQ(call(admin, "GET", "/api/admin/cdn/api-credentials").status, 404);
  ASSERT_EQ(srv()
                .control("PUT", "/__control/cdn/api-credentials",
                         R"({"provider":"bunny","zone_id":"z1","api_key":"abcdefgh-1234-wxyz"})")
                .status,
            200);
  auto creds = parse(call(admin, "GET", "/api/admin/cdn/api-credentials").body)["data"];
  EXPECT_EQ(creds["provider"].as_string(), "bunny");
  // Eight stars and the last four characters. The stored key has 18 characters, so the number of
  // stars does not give away its length.
  EXPECT_EQ(creds["api_key"].as_string(), "********wxyz");
}

}  // namespace
}  // namespace vyr
