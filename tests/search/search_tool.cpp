// Runs one replace request given as JSON, for tests that need another user or a file-size limit.
// Prints the result's JSON, or "error: " and the text. Usage: pm-search-tool '<ReplaceRequest>'

#include "json/json.h"
#include "search/describe.h"
#include "search/search.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::signal(SIGXFSZ, SIG_IGN); // a write over the file-size limit answers EFBIG instead
    auto request = json::read_text<search::ReplaceRequest>(argv[1]);
    if (!request) {
        std::printf("bad request: %s\n", request.error().c_str());
        return 2;
    }
    auto result = search::run_replace(*request);
    if (!result) std::printf("error: %s\n", result.error().c_str());
    else std::printf("%s\n", json::dump(json::write(*result)).c_str());
    return 0;
}
