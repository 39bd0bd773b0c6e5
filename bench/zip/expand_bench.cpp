// The zip reader and the journaled expansion beside `7z x`, per compression method, on the same
// archives. One set of files (a large text-like file, medium and small files, some of them
// compressing poorly) is put in one archive per method: 7-Zip writes all but zstd, which 7-Zip
// cannot write; that one is written here, member by member with libzstd. Each archive is then
//   - expanded by `7z x` into an empty folder (7-Zip's own threads, as a user runs it);
//   - read by the reader alone: every member decoded and its CRC-32 checked, from memory;
//   - expanded by expand_zip into an empty game folder under a journal, as an install does.
// Every side runs --rounds times on a warm page cache; the quickest round of each is printed.
//
//   zip_expand_bench [--big-mb N] [--rounds R] [--methods Copy,BZip2,...] [--dir FOLDER]
//                    [--members N] [--reader-threads N] [--archive FILE]... [--memory yes]
//
// --archive times archives of one's own in place of the made ones; --memory yes adds the peak
// resident memory of a process that expands each. "reader" reads members on as many threads as
// the expansion writes them; "reader-1" one member after another.
// --members N adds an archive of N small stored members (Python's zipfile writes it, with a ZIP64
// end record past 65,535) and prints the peak resident memory of a process that expands it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/stage_trace.h"
#include "bench_data.h"
#include "deploy/journal_log.h"
#include "deploy/zip/zip_reader.h"
#include "deploy/zip_expand.h"
#include "platform/env.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_whole(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The machine is shared: the quickest round is the one least disturbed.
double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// What a patch carries: one large text-like file, medium text, small files of text and of
// data that hardly compresses.
void make_input(const fs::path& folder, std::size_t big_mb) {
    write_whole(folder / "big.txt", bench::text_like_data(big_mb * 1000 * 1000, 1));
    for (int i = 0; i < 40; ++i) {
        write_whole(folder / "medium" / ("m" + std::to_string(i) + ".txt"),
                    bench::text_like_data(256 * 1024, 100 + i));
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string bytes = bench::text_like_data(16 * 1024, 1000 + i);
        if (i % 4 == 0) {
            for (auto& c : bytes)
                c = static_cast<char>(rng());
        }
        write_whole(folder / "small" / ("s" + std::to_string(i) + ".dat"), bytes);
    }
}

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Every file below `folder` as a zstd member (method 93) of one archive.
std::string zstd_zip(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string out, central;
    for (const auto& file : files) {
        const std::string content = read_whole(file);
        std::string packed(ZSTD_compressBound(content.size()), '\0');
        packed.resize(
            ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));
        const std::string name = fs::relative(file, folder).generic_string();
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
        const auto offset = static_cast<std::uint32_t>(out.size());
        auto header = [&](std::string& to, bool is_central) {
            put32(to, is_central ? 0x02014b50 : 0x04034b50);
            if (is_central)
                put16(to, 0x031e);
            for (std::uint32_t v : {63u, 0u, 93u, 0u, 0x21u})
                put16(to, v);
            put32(to, crc);
            put32(to, static_cast<std::uint32_t>(packed.size()));
            put32(to, static_cast<std::uint32_t>(content.size()));
            put16(to, name.size());
            put16(to, 0);
            if (is_central) {
                for (int i = 0; i < 3; ++i)
                    put16(to, 0);
                put32(to, 0100644u << 16);
                put32(to, offset);
            }
            to += name;
        };
        header(out, false);
        out += packed;
        header(central, true);
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, files.size());
    put16(out, files.size());
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, directory);
    put16(out, 0);
    return out;
}

double time_7z(const fs::path& archive, const fs::path& out) {
    fs::remove_all(out);
    const auto start = Clock::now();
    const int rc = shell("7z x -y -o'" + out.string() + "' '" + archive.string() + "' >/dev/null");
    const double seconds = seconds_since(start);
    if (rc != 0) {
        std::fprintf(stderr, "7z x failed on %s\n", archive.c_str());
        std::exit(1);
    }
    fs::remove_all(out);
    return seconds;
}

// Every member decoded and checked, on `threads` threads taking members in archive order (as
// the expansion reads them); the bytes go nowhere.
double time_reader(const std::string& bytes, std::size_t threads) {
    const auto start = Clock::now();
    auto archive = ZipArchive::open(bytes);
    if (!archive) {
        std::fprintf(stderr, "reader: %s\n", archive.error().text().c_str());
        std::exit(1);
    }
    std::atomic<std::uint64_t> next{0};
    auto work = [&] {
        std::vector<char> buffer(256 * 1024);
        for (std::uint64_t i = next++; i < archive->member_count(); i = next++) {
            auto reader = archive->open_member(i);
            if (!reader) {
                std::fprintf(stderr, "reader: member %llu: %s\n",
                             static_cast<unsigned long long>(i), reader.error().text().c_str());
                std::exit(1);
            }
            for (;;) {
                auto count = reader->read(buffer.data(), buffer.size());
                if (!count) {
                    std::fprintf(stderr, "reader: %s\n", count.error().text().c_str());
                    std::exit(1);
                }
                if (*count == 0)
                    break;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    return seconds_since(start);
}

// Time spent inside each stage the expansion tells, summed over the run.
struct StageClock {
    std::map<std::string, double> seconds;
    std::map<std::string, Clock::time_point> open;
};

// One expansion of the archive into an empty game folder under a fresh data folder.
double time_expansion(const fs::path& base, const std::string& bytes, StageClock* stages) {
    std::string pattern = (base / "kestova-zip-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    Env data_env(root);
    ::setenv("HOME", root.c_str(), 1);
    const fs::path game = root / "game";
    write_whole(game / "pack.zip", bytes);
    Journal journal;
    journal.env = &data_env;
    journal.header.session_id = "bench-1";
    journal.header.game_id = 1;
    journal.header.package_id = 1;
    journal.header.main_root = game;
    journal.header.restore_on_exit = true;
    journal.header.persistent = false;
    auto backups = backup_dir(data_env, false, journal.header.session_id);
    if (!backups) {
        std::fprintf(stderr, "no backup folder: %s\n", backups.error().text().c_str());
        std::exit(1);
    }
    StageTrace trace;
    if (stages != nullptr) {
        trace.set_observer([stages](std::string_view stage, StageEdge edge) {
            const std::string name(stage);
            if (edge == StageEdge::Begin) {
                stages->open[name] = Clock::now();
            } else {
                stages->seconds[name] +=
                    std::chrono::duration<double>(Clock::now() - stages->open[name]).count();
            }
        });
    }
    const auto start = Clock::now();
    auto expanded = expand_zip(journal, *backups, game / "pack.zip", "pack.zip", trace);
    const double seconds = seconds_since(start);
    if (!expanded) {
        std::fprintf(stderr, "expansion failed: %s\n", expanded.error().text().c_str());
        std::exit(1);
    }
    close_log(journal);
    fs::remove_all(root);
    return seconds;
}

// Peak resident memory (KiB) of a child that opens the archive and expands it.
long expansion_peak_kib(const fs::path& base, const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        time_expansion(base, bytes, nullptr);
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the expanding child failed\n");
        std::exit(1);
    }
    return usage.ru_maxrss;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t big_mb = 24;
    int rounds = 5;
    std::size_t many = 0;
    // The expansion writes members on this many threads; the reader alone is given as many.
    std::size_t reader_threads =
        std::min<std::size_t>(8, std::max(2u, std::thread::hardware_concurrency()));
    fs::path base = fs::temp_directory_path();
    std::vector<std::string> methods = {"Copy", "Deflate", "Deflate64", "BZip2",
                                        "LZMA", "xz",      "zstd",      "PPMd"};
    std::vector<fs::path> own;
    bool memory = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--big-mb")
            big_mb = std::strtoul(argv[i + 1], nullptr, 10);
        else if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--methods")
            methods = split(argv[i + 1]);
        else if (flag == "--dir")
            base = argv[i + 1];
        else if (flag == "--reader-threads")
            reader_threads = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--members")
            many = std::strtoul(argv[i + 1], nullptr, 10);
        else if (flag == "--memory")
            memory = std::string(argv[i + 1]) == "yes";
        else if (flag == "--archive")
            own.push_back(fs::absolute(argv[i + 1]));
    }

    std::string pattern = (base / "kestova-zip-bench-input-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    // (label, archive) in the order they are timed.
    std::vector<std::pair<std::string, fs::path>> archives;
    if (own.empty()) {
        const fs::path input = work / "input";
        make_input(input, big_mb);
        std::uint64_t input_bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(input)) {
            if (entry.is_regular_file())
                input_bytes += entry.file_size();
        }
        std::printf("input: %.1f MB in 241 files\n", input_bytes / 1e6);
        for (const std::string& method : methods) {
            const fs::path archive = work / (method + ".zip");
            if (method == "zstd") {
                write_whole(archive, zstd_zip(input));
            } else if (shell("cd '" + input.string() + "' && 7z a -tzip -mm=" + method + " '" +
                             archive.string() + "' . >/dev/null") != 0) {
                std::fprintf(stderr, "7z a failed for %s (is p7zip-full installed?)\n",
                             method.c_str());
                return 1;
            }
            archives.emplace_back(method, archive);
        }
    } else {
        for (const auto& archive : own)
            archives.emplace_back(archive.filename().string(), archive);
    }
    std::printf("best of %d rounds; %u processors; reader on %zu threads (reader-1: on one)\n",
                rounds, std::thread::hardware_concurrency(), reader_threads);
    std::printf("%-14s %8s %8s %8s %8s %8s %9s %9s %9s\n", "method", "archive", "7z x", "reader-1",
                "reader", "expand", "reader/7z", "expand/rd", "expand/7z");

    for (const auto& [label, archive] : archives) {
        const std::string bytes = read_whole(archive);
        std::vector<double> sevens, singles, readers, expansions;
        std::vector<StageClock> stages(rounds);
        for (int round = 0; round < rounds; ++round) {
            sevens.push_back(time_7z(archive, work / "7z-out"));
            singles.push_back(time_reader(bytes, 1));
            readers.push_back(time_reader(bytes, reader_threads));
            expansions.push_back(time_expansion(base, bytes, &stages[round]));
        }
        const double seven = best(sevens), single = best(singles), reader = best(readers),
                     expansion = best(expansions);
        std::printf("%-14s %7.1fM %7.3fs %7.3fs %7.3fs %7.3fs %9.2f %9.2f %9.2f\n", label.c_str(),
                    bytes.size() / 1e6, seven, single, reader, expansion, reader / seven,
                    expansion / reader, expansion / seven);
        const auto quickest = std::min_element(expansions.begin(), expansions.end());
        const StageClock& told = stages[quickest - expansions.begin()];
        if (memory) {
            std::printf("               peak resident memory of a process expanding it: %.1f MiB\n",
                        expansion_peak_kib(base, bytes) / 1024.0);
        }
        if (!told.seconds.empty()) {
            std::printf("           stages of that expansion:");
            for (const auto& [stage, seconds] : told.seconds)
                std::printf(" %s %.3fs", stage.c_str(), seconds);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    if (many > 0) {
        // Python's zipfile writes it from memory, as quick as it gets for that many members.
        const fs::path archive = work / "many.zip";
        if (shell("python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "    for i in range(int(sys.argv[2])): z.writestr('assets/d%03d/f%06d.txt' % "
                  "(i // 1000, i), str(i))\" '" +
                  archive.string() + "' " + std::to_string(many)) != 0) {
            std::fprintf(stderr, "python3 zipfile failed\n");
            return 1;
        }
        const std::string bytes = read_whole(archive);
        const double seven = time_7z(archive, work / "7z-out");
        const double reader = time_reader(bytes, reader_threads);
        const double expansion = time_expansion(base, bytes, nullptr);
        const long peak = expansion_peak_kib(base, bytes);
        std::printf(
            "%zu stored members (%.1f MB archive): 7z x %.3fs, reader %.3fs, expand %.3fs; "
            "peak resident memory of the expanding process %.1f MiB\n",
            many, bytes.size() / 1e6, seven, reader, expansion, peak / 1024.0);
    }
    fs::remove_all(work);
    return 0;
}
