#pragma once

// A self-signed certificate for 127.0.0.1 and localhost made by Debian's openssl, for the loopback TLS stand-ins of
// outside services; trusted by pointing CURL_CA_BUNDLE at it.

#include "proc/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace proc_test {

struct Certificate {
    std::string cert; // PEM, also the CA to trust
    std::string key;
};

// Writes cert.pem and key.pem into `folder`; a failure fails the test and answers empty paths.
inline Certificate loopback_certificate(std::filesystem::path const& folder) {
    Certificate made{(folder / "cert.pem").string(), (folder / "key.pem").string()};
    auto ran = proc::capture({.program = "openssl",
                              .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                       "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                       "-keyout", made.key, "-out", made.cert}},
                             std::nullopt, std::chrono::seconds(60));
    if (!ran || !ran->exit.success()) {
        ADD_FAILURE() << "openssl req: " << (ran ? ran->err : ran.error());
        return {};
    }
    return made;
}

} // namespace proc_test
