#pragma once

// Certificates made for the tests with the openssl command-line tool, once
// per process, in a temporary folder removed at the end: a test CA and the
// server certificates it signed, and a second CA that signed nothing the
// servers use.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sl::test {

class TestCertificates {
public:
    static const TestCertificates& Get()
    {
        static const TestCertificates made;
        return made;
    }

    bool ok = false;
    std::string dir;
    std::string caPem;
    std::string otherCaPem;
    // Signed by the test CA for "localhost" and 127.0.0.1.
    std::string serverPem;
    std::string serverKey;
    // Signed by the test CA for "localhost" only, as most servers' are.
    std::string nameOnlyPem;
    std::string nameOnlyKey;
    // Signed by the test CA for 127.0.0.1 only.
    std::string addressOnlyPem;
    std::string addressOnlyKey;
    // Signed by the test CA for "elsewhere.test" only.
    std::string strangerPem;
    std::string strangerKey;

private:
    TestCertificates()
    {
        char pattern[] = "/tmp/hx-tls-XXXXXX";
        if (!::mkdtemp(pattern)) {
            return;
        }
        dir = pattern;
        caPem = dir + "/ca.pem";
        otherCaPem = dir + "/other-ca.pem";
        serverPem = dir + "/server.pem";
        serverKey = dir + "/server.key";
        nameOnlyPem = dir + "/name-only.pem";
        nameOnlyKey = dir + "/name-only.key";
        addressOnlyPem = dir + "/address-only.pem";
        addressOnlyKey = dir + "/address-only.key";
        strangerPem = dir + "/stranger.pem";
        strangerKey = dir + "/stranger.key";
        ok = Run("openssl req -x509" + kNewKey + " -keyout " + dir + "/ca.key -out " + caPem +
                 " -days 1 -subj /CN=hx-test-ca" + kQuiet) &&
             Run("openssl req -x509" + kNewKey + " -keyout " + dir + "/other-ca.key -out " + otherCaPem +
                 " -days 1 -subj /CN=hx-other-ca" + kQuiet) &&
             Sign("server", "localhost", "DNS:localhost,IP:127.0.0.1") &&
             Sign("name-only", "localhost", "DNS:localhost") &&
             Sign("address-only", "127.0.0.1", "IP:127.0.0.1") &&
             Sign("stranger", "elsewhere.test", "DNS:elsewhere.test");
    }
    ~TestCertificates()
    {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
    // A key and certificate <stem>.key and <stem>.pem, signed by the test CA
    // for the subject alternative names alternatives.
    bool Sign(const std::string& stem, const std::string& commonName, const std::string& alternatives) const
    {
        const std::string path = dir + "/" + stem;
        std::ofstream(path + ".cnf") << "subjectAltName=" << alternatives << "\n";
        return Run("openssl req" + kNewKey + " -keyout " + path + ".key -out " + path + ".csr -subj /CN=" +
                   commonName + kQuiet) &&
               Run("openssl x509 -req -in " + path + ".csr -CA " + caPem + " -CAkey " + dir +
                   "/ca.key -CAcreateserial -days 1 -extfile " + path + ".cnf -out " + path + ".pem" + kQuiet);
    }

    static inline const std::string kQuiet = " >/dev/null 2>&1";
    static inline const std::string kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
};

}  // namespace sl::test
