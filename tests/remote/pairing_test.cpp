// Tailscale through a fake `tailscale` script first on PATH, and the QR picture read back by zbarimg.

#include "remote_fixture.h"

#include "base/token.h"
#include "proc/proc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

namespace {

using remote_test::slurp;
using remote_test::write_file;

class TailscaleTest : public proc_test::TempHome {
protected:
    // A script answering each of the three calls with its own output and exit code.
    std::string fake(std::string const& name, std::string const& ip, std::string const& status,
                     std::string const& serve, std::string const& ip_code = "0") {
        auto path = root() / "bin" / name;
        write_file(root() / "out" / (name + ".ip"), ip);
        write_file(root() / "out" / (name + ".status"), status);
        write_file(root() / "out" / (name + ".serve"), serve);
        auto out = (root() / "out" / name).string();
        write_file(path, "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  ip) cat '" + out + ".ip'; exit " + ip_code + ";;\n"
                         "  status) cat '" + out + ".status';;\n"
                         "  serve) cat '" + out + ".serve';;\n"
                         "esac\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
};

TEST_F(TailscaleTest, UrlListFollowsWhatTailscaleSays) {
    std::string const token(64, 'e');
    std::string const served = R"({"Web":{"pc.tail.ts.net:443":{"Handlers":{"/":{"Proxy":"http://localhost:7430"}}}}})";
    std::string const name_json = R"({"Self":{"DNSName":"pc.tail.ts.net."}})";
    struct Case {
        std::string name, ip, status, serve;
        std::optional<std::string> want_ip, want_name;
        std::vector<std::string> urls;
    };
    auto local = "http://localhost:7430/?t=" + token;
    auto https = "https://pc.tail.ts.net/?t=" + token;
    auto by_ip = "http://100.100.1.2:7430/?t=" + token;
    std::vector<Case> const cases{
        {"not served", "100.100.1.2\n", name_json, "{}", "100.100.1.2", "pc.tail.ts.net", {by_ip, https, local}},
        {"served", "100.100.1.2\n", name_json, served, "100.100.1.2", "pc.tail.ts.net", {https, by_ip, local}},
        {"served on 127.0.0.1", "100.100.1.2", name_json, "x 127.0.0.1:7430 x", "100.100.1.2", "pc.tail.ts.net",
         {https, by_ip, local}},
        // A plain text search, as the JSON is not read: a longer port with the same digits counts too.
        {"text search", "100.100.1.2", name_json, "localhost:74301", "100.100.1.2", "pc.tail.ts.net",
         {https, by_ip, local}},
        {"serve fails", "100.100.1.2", name_json, "", "100.100.1.2", "pc.tail.ts.net", {by_ip, https, local}},
        {"two address lines", "100.100.1.2\r\n100.100.1.3\n", "garbage{", "", "100.100.1.2", std::nullopt,
         {by_ip, local}},
        {"only dots", "", R"({"Self":{"DNSName":"..."}})", served, std::nullopt, std::nullopt, {local}},
        {"name not text", "", R"({"Self":{"DNSName":5}})", "", std::nullopt, std::nullopt, {local}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        remote::TailscaleRun run{{fake("tailscale", c.ip, c.status, c.serve)}, std::chrono::seconds(10)};
        auto info = remote::tailscale_info(7430, token, run);
        EXPECT_EQ(info.ip, c.want_ip);
        EXPECT_EQ(info.name, c.want_name);
        EXPECT_EQ(info.urls, c.urls);
    }
}

TEST_F(TailscaleTest, FirstCandidateFromPathThenInstallLocation) {
    auto failing = fake("tailscale", "100.1.1.1", "", "", "1");
    auto second = fake("second", "100.100.9.9", "", "");
    setenv("PATH", ((root() / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    EXPECT_EQ(remote::find_tailscale({"ip", "-4"}, {{"tailscale", second}, std::chrono::seconds(10)}), "100.100.9.9");
    EXPECT_EQ(remote::find_tailscale({"ip", "-4"}, {{"tailscale", (root() / "none").string()}, std::chrono::seconds(10)}),
              std::nullopt);
    EXPECT_EQ(remote::tailscale_candidates(), (std::vector<std::string>{"tailscale", "/usr/bin/tailscale"}));
}

TEST_F(TailscaleTest, HangingToolCountsAsFailed) {
    auto hanging = root() / "bin" / "hang";
    write_file(hanging, "#!/bin/sh\nsleep 60\n");
    ::chmod(hanging.c_str(), 0755);
    remote::TailscaleRun run{{hanging.string()}, std::chrono::milliseconds(500)};
    auto info = remote::tailscale_info(7430, "t", run);
    EXPECT_EQ(info.ip, std::nullopt);
    EXPECT_EQ(info.urls, (std::vector<std::string>{"http://localhost:7430/?t=t"}));
}

TEST(QrSvg, FixedFormAndDataTooLong) {
    auto svg = remote::qr_svg("http://localhost:7430/?t=" + std::string(64, 'a'));
    ASSERT_TRUE(svg) << svg.error();
    std::smatch size;
    ASSERT_TRUE(std::regex_search(*svg, size, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"")));
    EXPECT_EQ(size[1], size[2]);
    EXPECT_EQ(size[1], size[3]);
    EXPECT_GE(std::stoi(size[1]), 220);
    EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_LT(svg->find("fill=\"#ffffff\""), svg->find("fill=\"#0a0d13\""));
    auto too_long = remote::qr_svg(std::string(8000, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "data too long");
}

class QrRoundTrip : public proc_test::TempHome {};

TEST_F(QrRoundTrip, ZbarReadsThePairingUrlBack) {
    if (!proc::find_program("rsvg-convert") || !proc::find_program("zbarimg")) GTEST_SKIP() << "rsvg-convert or zbarimg missing";
    for (std::string url : {"http://localhost:7430/?t=" + base::new_token(), "https://pc.tail.ts.net/?t=" + base::new_token(), std::string("x")}) {
        SCOPED_TRACE(url);
        auto svg = remote::qr_svg(url);
        ASSERT_TRUE(svg);
        write_file(root() / "qr.svg", *svg);
        ASSERT_TRUE(proc::run({"rsvg-convert", root().string(), {"qr.svg", "-o", "qr.png"}}));
        auto read = proc::run({"zbarimg", root().string(), {"--raw", "-q", "qr.png"}});
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, url + "\n");
    }
}

} // namespace
