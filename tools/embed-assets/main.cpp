// embed-assets: packs every file of a folder into a generated C++ source as a table of
// Brotli-compressed files (path, MIME type, compressed bytes, original size) for lib/desktop.
//
// Usage: embed-assets --input DIR --name FUNCTION --namespace NS --output-dir DIR [--depfile F]
// Writes FUNCTION.hpp and FUNCTION.cpp into the output folder; with --depfile also a Make-style
// dependency file naming every input, so the build reruns it when a file changes. Nothing is
// written when the folder cannot be read or a file cannot be compressed (exit status 1).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <brotli/encode.h>

#include "lib/desktop/assets.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  std::string name;
  std::string ns;
  fs::path output_dir;
  fs::path depfile;
};

struct Packed {
  std::string path;  // "/a/b.js"
  fs::path source;
  std::string mime;
  std::vector<unsigned char> brotli;
  std::size_t size = 0;
};

bool is_identifier(const std::string& s, bool allow_scope) {
  if (s.empty())
    return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || (allow_scope && c == ':');
    if (!ok)
      return false;
  }
  return !(s[0] >= '0' && s[0] <= '9');
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--input")
      o.input = value;
    else if (key == "--name")
      o.name = value;
    else if (key == "--namespace")
      o.ns = value;
    else if (key == "--output-dir")
      o.output_dir = value;
    else if (key == "--depfile")
      o.depfile = value;
    else
      return false;
  }
  return argc % 2 == 1 && !o.input.empty() && !o.output_dir.empty() &&
         is_identifier(o.name, false) && is_identifier(o.ns, true);
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& data, std::vector<unsigned char>& out) {
  out.resize(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal for a path or type: printable ASCII kept, everything else escaped.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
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

// Make-style escaping of a file name in a dependency file.
std::string dep_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\')
      out += '\\';
    if (c == '$')
      out += '$';
    out += c;
  }
  return out;
}

bool write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_args(argc, argv, o)) {
    std::cerr << "usage: embed-assets --input DIR --name FUNCTION --namespace NS --output-dir DIR "
                 "[--depfile FILE]\n";
    return 2;
  }
  std::error_code ec;
  std::vector<Packed> files;
  fs::recursive_directory_iterator it(o.input, fs::directory_options::follow_directory_symlink, ec);
  if (ec) {
    std::cerr << "embed-assets: cannot read " << o.input << ": " << ec.message() << "\n";
    return 1;
  }
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(ec))
      continue;
    Packed p;
    p.source = entry.path();
    // Built by appending: `"/" + …` or assigning "/" makes g++ 12's -Wrestrict misread the
    // inlined copy at -O2.
    p.path.push_back('/');
    p.path += fs::relative(entry.path(), o.input, ec).generic_string();
    if (ec) {
      std::cerr << "embed-assets: " << entry.path() << ": " << ec.message() << "\n";
      return 1;
    }
    std::string data;
    if (!read_file(entry.path(), data)) {
      std::cerr << "embed-assets: cannot read " << entry.path() << "\n";
      return 1;
    }
    p.size = data.size();
    p.mime = std::string(desktop::mime_type_for_path(p.path));
    if (!compress(data, p.brotli)) {
      std::cerr << "embed-assets: cannot compress " << entry.path() << "\n";
      return 1;
    }
    files.push_back(std::move(p));
  }
  // find_asset binary-searches the table, so it must be in byte order of the path.
  std::sort(files.begin(), files.end(),
            [](const Packed& a, const Packed& b) { return a.path < b.path; });

  std::ostringstream hpp;
  hpp << "// Generated by embed-assets from " << o.input.generic_string() << ". Do not edit.\n"
      << "#pragma once\n\n#include \"lib/desktop/assets.hpp\"\n\nnamespace " << o.ns << " {\n\n"
      << "// The " << files.size() << " embedded files, sorted by path.\n"
      << "desktop::AssetTable " << o.name << "();\n\n}  // namespace " << o.ns << "\n";

  std::ostringstream cpp;
  cpp << "// Generated by embed-assets. Do not edit.\n#include \"" << o.name << ".hpp\"\n\n"
      << "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    cpp << "// " << files[i].path << "\nalignas(16) const unsigned char kData" << i << "[] = {";
    const auto& bytes = files[i].brotli;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      cpp << (j % 24 == 0 ? "\n" : "") << static_cast<unsigned>(bytes[j]) << ',';
    }
    cpp << "\n};\n\n";
  }
  cpp << "const desktop::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    cpp << "    {" << literal(files[i].path) << ", " << literal(files[i].mime) << ", {kData" << i
        << ", " << files[i].brotli.size() << "}, " << files[i].size << "},\n";
  }
  if (files.empty()) {
    cpp << "    {\"\", \"\", {}, 0},\n";
  }
  cpp << "};\n\n}  // namespace\n\nnamespace " << o.ns << " {\n\ndesktop::AssetTable " << o.name
      << "() { return {kFiles, " << files.size() << "}; }\n\n}  // namespace " << o.ns << "\n";

  fs::create_directories(o.output_dir, ec);
  const fs::path hpp_path = o.output_dir / (o.name + ".hpp");
  const fs::path cpp_path = o.output_dir / (o.name + ".cpp");
  if (!write_file(hpp_path, hpp.str()) || !write_file(cpp_path, cpp.str())) {
    std::cerr << "embed-assets: cannot write into " << o.output_dir << "\n";
    return 1;
  }
  if (!o.depfile.empty()) {
    std::ostringstream dep;
    dep << dep_escape(cpp_path.generic_string()) << ":";
    dep << " \\\n  " << dep_escape(fs::absolute(o.input).generic_string());
    for (const Packed& p : files) {
      dep << " \\\n  " << dep_escape(fs::absolute(p.source).generic_string());
    }
    dep << "\n";
    std::ofstream out(o.depfile, std::ios::binary | std::ios::trunc);
    out << dep.str();
    if (!out) {
      std::cerr << "embed-assets: cannot write " << o.depfile << "\n";
      return 1;
    }
  }
  std::cout << "embed-assets: " << files.size() << " files from " << o.input.generic_string()
            << "\n";
  return 0;
}
