// stream_client --port P --token T [--mode h264|jpeg] [--target T] [--max N] [--fps N] --seconds S OUT
// Watches the screen stream as a phone does for S seconds, acknowledging every picture: H.264 units go
// to the file OUT one after the other (an Annex B stream), JPEG pictures into the folder OUT as
// 0001.jpg, ... . Prints one JSON line: the sessions, the picture count by type, the error message if any.

#include "stream_client.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string token, mode = "h264", target, max, fps, out;
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port") port = static_cast<std::uint16_t>(std::stoi(value()));
        else if (arg == "--token") token = value();
        else if (arg == "--mode") mode = value();
        else if (arg == "--target") target = value();
        else if (arg == "--max") max = value();
        else if (arg == "--fps") fps = value();
        else if (arg == "--seconds") seconds = std::stod(value());
        else out = arg;
    }
    if (port == 0 || out.empty()) {
        std::fprintf(stderr, "usage: stream_client --port P --token T [--mode h264|jpeg] --seconds S OUT\n");
        return 2;
    }
    std::string query = "mode=" + mode;
    if (!target.empty()) query += "&target=" + target;
    if (!max.empty()) query += "&max=" + max;
    if (!fps.empty()) query += "&fps=" + fps;
    stream_test::Stream stream;
    if (!stream.open(port, token, query) || !stream.head()) {
        std::printf("{\"error\":\"no stream\"}\n");
        return 1;
    }
    bool jpeg = mode == "jpeg";
    std::ofstream units;
    if (jpeg) std::filesystem::create_directories(out);
    else units.open(out, std::ios::binary | std::ios::trunc);
    nlohmann::json sessions = nlohmann::json::array();
    nlohmann::json counts = {{"1", 0}, {"2", 0}, {"3", 0}};
    nlohmann::json error = nullptr;
    std::string id;
    int jpegs = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = stream.next(std::chrono::seconds(3));
        if (!frame) break;
        if (frame->type == 0) {
            auto session = nlohmann::json::parse(frame->payload);
            id = session.value("id", "");
            sessions.push_back(session);
        } else if (frame->type >= 1 && frame->type <= 3) {
            counts[std::to_string(frame->type)] = counts[std::to_string(frame->type)].get<int>() + 1;
            if (frame->type == 1) {
                char name[32];
                std::snprintf(name, sizeof name, "%04d.jpg", ++jpegs);
                std::ofstream(std::filesystem::path(out) / name, std::ios::binary) << frame->payload;
            } else {
                units << frame->payload;
            }
            (void)stream.ack(id, frame->seq);
        } else if (frame->type == 5) {
            error = nlohmann::json::parse(frame->payload)["error"];
            break;
        } else if (frame->type == 6) {
            (void)stream.ack(id, frame->seq);
        }
    }
    std::printf("%s\n", nlohmann::json{{"error", error}, {"pictures", counts}, {"sessions", sessions}}.dump().c_str());
    return error.is_null() ? 0 : 1;
}
