#pragma once

// Certificates made for the tests with the openssl command-line tool, once
// per process, in a temporary folder removed at the end: a test CA and a
// server certificate it signed for "localhost" and 127.0.0.1, and a second
// CA that signed nothing the servers use.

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
    std::string serverPem;
    std::string serverKey;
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
        strangerPem = dir + "/stranger.pem";
        strangerKey = dir + "/stranger.key";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        std::ofstream(dir + "/stranger.cnf") << "subjectAltName=DNS:elsewhere.test\n";
        const std::string quiet = " >/dev/null 2>&1";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        ok = Run("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + caPem +
                 " -days 1 -subj /CN=hx-test-ca" + quiet) &&
             Run("openssl req -x509" + ec + " -keyout " + dir + "/other-ca.key -out " + otherCaPem +
                 " -days 1 -subj /CN=hx-other-ca" + quiet) &&
             Run("openssl req" + ec + " -keyout " + serverKey + " -out " + dir + "/server.csr -subj /CN=localhost" +
                 quiet) &&
             Run("openssl x509 -req -in " + dir + "/server.csr -CA " + caPem + " -CAkey " + dir +
                 "/ca.key -CAcreateserial -days 1 -extfile " + dir + "/ext.cnf -out " + serverPem + quiet) &&
             Run("openssl req" + ec + " -keyout " + strangerKey + " -out " + dir +
                 "/stranger.csr -subj /CN=elsewhere.test" + quiet) &&
             Run("openssl x509 -req -in " + dir + "/stranger.csr -CA " + caPem + " -CAkey " + dir +
                 "/ca.key -CAcreateserial -days 1 -extfile " + dir + "/stranger.cnf -out " + strangerPem + quiet);
    }
    ~TestCertificates()
    {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
};

}  // namespace sl::test
