// Build-time tool: compresses every file under a folder with Brotli into one
// blob and writes a C++ source holding the perfect-hash table over their keys.
//   vyr-embed-assets <folder> <out.cpp> <out.bin> <name>
#include "assets/assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vyr::assets::hash_key;
using vyr::assets::KeyHash;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string plain;
  std::size_t stream = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& plain) {
  // The best quality for the text bundles; large media files gain little
  // from it and would slow every UI build down.
  const int quality = plain.size() <= (1u << 20) ? BROTLI_MAX_QUALITY : 9;
  std::size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
  if (out_size == 0) out_size = plain.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct Phf {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<std::int32_t> slots;
};

bool try_build(const std::vector<File>& files, std::uint64_t seed, std::size_t buckets_n, std::size_t slots_n,
               Phf& out) {
  std::vector<KeyHash> hashes;
  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < files.size(); ++i) {
    hashes.push_back(hash_key(seed, files[i].key));
    buckets[hashes.back().bucket_part % buckets_n].push_back(i);
  }
  std::vector<std::size_t> order(buckets_n);
  for (std::size_t i = 0; i < buckets_n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  out.seed = seed;
  out.displacements.assign(2 * buckets_n, 0);
  out.slots.assign(slots_n, -1);
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < slots_n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slots_n && !placed; ++d2) {
        taken.clear();
        bool ok = true;
        for (std::size_t i : buckets[b]) {
          std::size_t s = vyr::assets::slot_of(hashes[i], d1, d2, slots_n);
          if (out.slots[s] >= 0 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) out.slots[taken[k]] = static_cast<std::int32_t>(buckets[b][k]);
        out.displacements[2 * b] = d1;
        out.displacements[2 * b + 1] = d2;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr << "usage: vyr-embed-assets <folder> <out.cpp> <out.bin> <name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_bin = argv[3];
  const std::string name = argv[4];

  std::vector<File> files;
  if (fs::is_directory(root)) {
    for (const auto& de : fs::recursive_directory_iterator(root)) {
      if (!de.is_regular_file()) continue;
      File f;
      f.key = "/" + fs::relative(de.path(), root).generic_string();
      f.path = de.path();
      files.push_back(std::move(f));
    }
  } else {
    std::cerr << "vyr-embed-assets: warning: " << root.string() << " does not exist; embedding no files\n";
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (File& f : files) f.plain = read_file(f.path);

  // Identical files share one stream.
  std::map<std::string_view, std::size_t> by_content;
  std::vector<const std::string*> unique;
  for (File& f : files) {
    auto [it, fresh] = by_content.emplace(f.plain, unique.size());
    if (fresh) unique.push_back(&f.plain);
    f.stream = it->second;
  }
  std::vector<std::string> streams(unique.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::mutex failure_mu;
  const unsigned n_threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  for (unsigned t = 0; t < n_threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < unique.size();) {
        try {
          streams[i] = compress(*unique[i]);
        } catch (...) {
          std::lock_guard lk(failure_mu);
          failure = std::current_exception();
        }
      }
    });
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<std::uint32_t> offsets;
  std::string blob;
  for (const std::string& s : streams) {
    offsets.push_back(static_cast<std::uint32_t>(blob.size()));
    blob += s;
  }
  if (blob.size() > 0xffffffffu) throw std::runtime_error("assets exceed 4 GiB");

  Phf phf;
  const std::size_t slots_n = files.empty() ? 1 : files.size() + files.size() / 4 + 1;
  const std::size_t buckets_n = files.empty() ? 1 : (files.size() + 1) / 2 + 1;
  if (!files.empty()) {
    std::uint64_t seed = 0;
    while (!try_build(files, seed, buckets_n, slots_n, phf)) {
      if (++seed > 10000) throw std::runtime_error("no perfect hash found");
    }
  } else {
    phf.displacements.assign(2, 0);
    phf.slots.assign(1, -1);
  }

  {
    std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
    bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!bin) throw std::runtime_error("cannot write " + out_bin.string());
  }

  const std::string sym = "vyr_assets_blob_" + name;
  const std::string bin_path = fs::absolute(out_bin).string();
  std::ostringstream o;
  o << "// Generated by vyr-embed-assets from " << root.generic_string() << "; do not edit.\n"
    << "#include \"assets/assets.hpp\"\n\n"
    << "__asm__(\".pushsection .rodata." << sym << ",\\\"a\\\",@progbits\\n\"\n"
    << "        \".balign 16\\n\"\n"
    << "        \".globl " << sym << "\\n\"\n"
    << "        \".hidden " << sym << "\\n\"\n"
    << "        \"" << sym << ":\\n\"\n"
    << "        \".incbin \\\"";
  // Escaped once for the assembler string and once for the C++ literal.
  for (char c : bin_path) {
    if (c == '"' || c == '\\') o << "\\\\\\";
    o << c;
  }
  o << "\\\"\\n\"\n"
    << "        \".byte 0\\n\"\n"
    << "        \".popsection\\n\");\n"
    << "extern \"C\" const unsigned char " << sym << "[];\n\n"
    << "namespace vyr::assets::" << name << " {\nnamespace {\n"
    << "// " << files.size() << " keys, " << streams.size() << " streams, " << blob.size() << " stored bytes.\n"
    << "const Entry kEntries[] = {\n";
  for (const File& f : files)
    o << "    {std::string_view(" << c_string(f.key) << ", " << f.key.size() << "), " << offsets[f.stream] << "u, "
      << streams[f.stream].size() << "u},\n";
  if (files.empty()) o << "    {std::string_view(), 0u, 0u},\n";
  o << "};\nconst std::uint32_t kDisplacements[] = {";
  for (std::size_t i = 0; i < phf.displacements.size(); ++i)
    o << (i % 16 ? " " : "\n    ") << phf.displacements[i] << "u,";
  o << "\n};\nconst std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < phf.slots.size(); ++i) o << (i % 16 ? " " : "\n    ") << phf.slots[i] << ",";
  o << "\n};\n}  // namespace\n\n"
    << "const Table& table() {\n"
    << "  static const Table t{" << sym << ", kEntries, " << files.size() << "u, kDisplacements, " << buckets_n
    << "u, kSlots, " << slots_n << "u, " << phf.seed << "ull};\n"
    << "  return t;\n}\n}  // namespace vyr::assets::" << name << "\n";

  const std::string text = o.str();
  std::ofstream cpp(out_cpp, std::ios::trunc);
  cpp << text;
  if (!cpp) throw std::runtime_error("cannot write " + out_cpp.string());
  return 0;
} catch (const std::exception& e) {
  std::cerr << "vyr-embed-assets: " << e.what() << "\n";
  return 1;
}
