// scripts/invoke: calls one command of a headless program through its dev bridge.
#include "devbridge_client.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: invoke <dev-bridge-url> <command> [<json args> | -]\n", stderr);
        return 2;
    }
    auto client = devclient::Client::connect(argv[1]);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    // "-": the arguments come on standard input, so large ones don't meet the system's argument-length limit.
    std::string args = argc == 4 ? argv[3] : "{}";
    if (args == "-") args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    auto reply = (*client)->call(argv[2], args);
    if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().c_str());
        return 1;
    }
    if (!reply->ok) {
        std::fprintf(stderr, "%s\n", reply->value.c_str());
        return 1;
    }
    std::printf("%s\n", reply->value.c_str());
    return 0;
}
