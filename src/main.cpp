#include <nlohmann/json.hpp>

#include "settings.h"

int main(int argc, char **argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    settings::setGlobalArgs(args);
    return 0;
}
