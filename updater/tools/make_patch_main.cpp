// make_patch: writes a patch file from a summary and members (test tooling).
//   make_patch [--root-seed <64 hex>] --out <patch> --summary <summary.json> --build <timestamp>
//              [--channel <name, "latest">] [--platform <linux|windows|mac, "linux">] [--member <name>=<file>]...
//   make_patch [--root-seed <64 hex>] --print-root-key
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "updater/tools/make_patch.h"

namespace {

using namespace com::velmora::updater::tools;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Seed seed_of(const std::string& hex) {
    if (hex.size() != 64) throw std::runtime_error("a seed is 64 hexadecimal digits");
    Seed seed{};
    for (size_t i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Patch_Options options;
        std::vector<Member> members;
        std::string out;
        std::optional<uint64_t> build;
        std::string channel = "latest";
        std::string platform = "linux";
        bool print_key = false;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const auto value = [&] {
                if (i + 1 >= argc) throw std::runtime_error(argument + " needs a value");
                return std::string(argv[++i]);
            };
            if (argument == "--root-seed") {
                options.root_seed = seed_of(value());
            } else if (argument == "--print-root-key") {
                print_key = true;
            } else if (argument == "--out") {
                out = value();
            } else if (argument == "--summary") {
                members.insert(members.begin(), Member{"summary.json", read_file(value())});
            } else if (argument == "--build") {
                build = std::stoull(value());
            } else if (argument == "--channel") {
                channel = value();
            } else if (argument == "--platform") {
                platform = value();
            } else if (argument == "--member") {
                const std::string pair = value();
                const size_t equals = pair.find('=');
                if (equals == std::string::npos) throw std::runtime_error("--member wants <name>=<file>");
                members.push_back(Member{pair.substr(0, equals), read_file(pair.substr(equals + 1))});
            } else {
                throw std::runtime_error("unknown argument " + argument);
            }
        }
        if (print_key) {
            std::cout << root_key_hex(options.root_seed) << "\n";
            return 0;
        }
        if (out.empty() || members.empty() || !build) throw std::runtime_error("--out, --summary and --build are needed");
        members.insert(members.begin() + 1, build_member(*build, channel, platform));
        const Bytes patch = make_patch(make_payload(members), options);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(patch.data()), static_cast<std::streamsize>(patch.size()));
        if (!file) throw std::runtime_error("cannot write " + out);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_patch: " << e.what() << "\n";
        return 1;
    }
}
