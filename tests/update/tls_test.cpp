/*
 * Runs the update check end to end over TLS against loopback servers and asserts both the result
 * and the exact requests each server recorded. Each test makes a fresh self-signed certificate
 * with OpenSSL and loads it into a Boost.Asio server context. It can then make the client trust
 * that certificate by pointing SSL_CERT_FILE at a file holding it. SetUp clears proxy variables so
 * only what a test sets is seen, and TearDown unsets what the tests set and removes the per-test
 * directory.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "loopback_server.h"
#include "update/update_check.h"
#include "update/version_check.h"

namespace kestrune::update {
namespace {

using testing::CURRENT_VERSION;
using testing::http_reply;
using testing::LoopbackServer;
using testing::run_check;

// A reply whose version the tests expect to count as an update, so UPDATE_AVAILABLE shows the body
// was fetched and read.
const std::string OTHER_VERSION_BODY = R"({"code":0,"data":"0.1.2","message":""})";

// Writes object through the given PEM writer into a memory BIO and copies the bytes out; throws
// unless the writer returns 1.
std::string pem_of(int (*write)(BIO*, void*), void* object) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (write(bio.get(), object) != 1) throw std::runtime_error("Failed to write PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before the BIO is freed
  // on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for one IP address, with its key, in PEM.
struct TestCertificate {
  // The certificate in PEM, used both by the server and as the client's trust file.
  std::string certificate;
  // The unencrypted private key in PEM, loaded only by the server.
  std::string key;
};

// Makes a P-256 key and a version 3 certificate with serial 1, valid from an hour ago to a day
// ahead. The certificate is its own issuer and is marked as a CA, so it can serve as its own trust
// anchor. Its only subject alternative name is the given IP, which is what the client's host check
// is matched against.
TestCertificate make_certificate(const std::string& ip) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("Failed to create a test key");
  // The version field is zero-based, so 2 means X.509 version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrune test"), -1, -1,
                             0);
  // Issuer equal to subject makes the certificate self-signed once it is signed with its own key.
  X509_set_issuer_name(cert.get(), name);
  for (const std::string& extension : {std::string("critical,CA:TRUE"), "IP:" + ip}) {
    // The IP entry becomes the subject alternative name and the other string the basic
    // constraints.
    int nid = extension.starts_with("IP:") ? NID_subject_alt_name : NID_basic_constraints;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, extension.c_str());
    if (!ext) throw std::runtime_error("Failed to make a certificate extension");
    // X509_add_ext stores its own copy, so the local extension is freed right after.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // X509_sign returns the signature size, or 0 when signing fails.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("Failed to sign");
  return {pem_of(reinterpret_cast<int (*)(BIO*, void*)>(&PEM_write_bio_X509), cert.get()),
          pem_of(
              [](BIO* bio, void* k) {
                // A null cipher writes the key without a passphrase, as the server context below
                // loads it with none.
                return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
              },
              key.get())};
}

// An HTTPS loopback server whose certificate the client trusts only when SSL_CERT_FILE names it.
class TlsCheck : public ::testing::Test {
 protected:
  // All six spellings are cleared so a proxy set in the outer environment cannot route or block
  // the check.
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    // The process id and test name keep concurrent runs from sharing the trust file.
    directory_ =
        std::filesystem::temp_directory_path() / ("kestrune-tls-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    for (const char* name : {"SSL_CERT_FILE", "HTTP_PROXY", "HTTPS_PROXY"}) unsetenv(name);
    std::filesystem::remove_all(directory_);
  }

  // Held by unique_ptr so the server can keep a stable pointer; each test declares the context
  // before its server, so the context is destroyed after the server.
  std::unique_ptr<boost::asio::ssl::context> server_context(const TestCertificate& certificate) {
    auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    context->use_certificate_chain(boost::asio::buffer(certificate.certificate));
    context->use_private_key(boost::asio::buffer(certificate.key), boost::asio::ssl::context::pem);
    return context;
  }

  void trust(const TestCertificate& certificate) {
    std::filesystem::path file = directory_ / "trusted.pem";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before SSL_CERT_FILE points at it.
    std::ofstream(file) << certificate.certificate;
    setenv("SSL_CERT_FILE", file.c_str(), 1);
  }

  std::filesystem::path directory_;
};

// With the certificate trusted, exactly one request arrives and its bytes match the expected GET
// exactly.
TEST_F(TlsCheck, TrustedCertificateCarriesTheRequest) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer server([](const std::string&) { return http_reply(OTHER_VERSION_BODY); }, context.get());
  trust(certificate);
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), UPDATE_AVAILABLE);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /version/kestrune/update/latest HTTP/1.1\r\naccept: */*\r\nhost: " + server.authority() + "\r\n\r\n");
}

// Without the trust file the handshake fails, so the check gives NO_UPDATE and the server never
// sees an HTTP request.
TEST_F(TlsCheck, CertificateOutsideTheStoreIsTurnedDown) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer server([](const std::string&) { return http_reply(OTHER_VERSION_BODY); }, context.get());
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), NO_UPDATE);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TlsCheck, CertificateForAnotherHostIsTurnedDown) {
  TestCertificate certificate = make_certificate("127.0.0.2");
  auto context = server_context(certificate);
  LoopbackServer server([](const std::string&) { return http_reply(OTHER_VERSION_BODY); }, context.get());
  trust(certificate);
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), NO_UPDATE);
  EXPECT_TRUE(server.requests().empty());
}

// Servers are declared in reverse order so each redirect handler captures a server that already
// exists. The chain runs http first to https secure to http last. secure must receive first's URL
// as referer, while the request to last carries no referer after leaving https.
TEST_F(TlsCheck, RefererGoesFromHttpToHttpsButNotBack) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer last([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  LoopbackServer secure(
      [&](const std::string&) { return http_reply("", "302 Found", "location: " + last.url("/last") + "\r\n"); },
      context.get());
  LoopbackServer first([&](const std::string&) {
    return http_reply("", "301 Moved Permanently", "location: " + secure.url("/secure") + "\r\n");
  });
  trust(certificate);
  EXPECT_EQ(run_check(request_version(first.url(), CURRENT_VERSION)), UPDATE_AVAILABLE);
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0], "GET /secure HTTP/1.1\r\naccept: */*\r\nreferer: " + first.url() +
                                      "\r\nhost: " + secure.authority() + "\r\n\r\n");
  ASSERT_EQ(last.requests().size(), 1u);
  EXPECT_EQ(last.requests()[0], "GET /last HTTP/1.1\r\naccept: */*\r\nhost: " + last.authority() + "\r\n\r\n");
}

// An https scheme in HTTP_PROXY means TLS to the proxy, which then gets the absolute URL in the
// request line. The .invalid host is only named, never contacted, because the proxy answers.
TEST_F(TlsCheck, HttpsProxyIsReachedOverTls) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer proxy([](const std::string&) { return http_reply(OTHER_VERSION_BODY); }, context.get());
  trust(certificate);
  setenv("HTTP_PROXY", ("https://" + proxy.authority()).c_str(), 1);
  const std::string url = "http://updates.kestrune.invalid:5001/version/kestrune/update/latest";
  EXPECT_EQ(run_check(check_version(url, CURRENT_VERSION, proxies_from_environment())), UPDATE_AVAILABLE);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "GET " + url + " HTTP/1.1\r\naccept: */*\r\nhost: updates.kestrune.invalid:5001\r\n\r\n");
}

// An https target through the proxy starts with CONNECT to the default port 443. The proxy's 403
// ends the check with NO_UPDATE after that single request.
TEST_F(TlsCheck, HttpsThroughAnHttpsProxyAsksForATunnelOverTls) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer proxy([](const std::string&) { return "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n"; },
                       context.get());
  trust(certificate);
  setenv("HTTPS_PROXY", ("https://" + proxy.authority()).c_str(), 1);
  EXPECT_EQ(
      run_check(check_version("https://updates.kestrune.invalid/latest", CURRENT_VERSION, proxies_from_environment())),
      NO_UPDATE);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT updates.kestrune.invalid:443 HTTP/1.1\r\nhost: updates.kestrune.invalid:443\r\n\r\n");
}

// The proxy request must carry the Basic proxy-authorization header. The exact match on secure's
// request shows that the redirected https request goes direct with only accept, referer and host,
// and no credentials.
TEST_F(TlsCheck, ProxyCredentialsNeverReachTheServer) {
  TestCertificate certificate = make_certificate("127.0.0.1");
  auto context = server_context(certificate);
  LoopbackServer secure([](const std::string&) { return http_reply(OTHER_VERSION_BODY); }, context.get());
  // The proxy sends the check on to the same host and port over https, which goes direct.
  LoopbackServer proxy(
      [&](const std::string&) { return http_reply("", "302 Found", "location: " + secure.url("/b") + "\r\n"); });
  trust(certificate);
  setenv("HTTP_PROXY", ("http://user:secret@" + proxy.authority()).c_str(), 1);
  std::string url = "http://" + secure.authority() + "/a";
  EXPECT_EQ(run_check(check_version(url, CURRENT_VERSION, proxies_from_environment())), UPDATE_AVAILABLE);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_NE(proxy.requests()[0].find("proxy-authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0],
            "GET /b HTTP/1.1\r\naccept: */*\r\nreferer: " + url + "\r\nhost: " + secure.authority() + "\r\n\r\n");
}

}  // namespace
}  // namespace kestrune::update
