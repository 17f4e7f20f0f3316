// Build-time tool: checks the message catalogues, gzip-compresses each one and writes a C++
// source file holding the compressed bytes and the table of asset names.
//
//   embed_catalogues --prefix plugin/i18n/resources/ --output catalogues.cpp a.all.json ...
//
// A catalogue must be a JSON array of objects with exactly the string members "id" and
// "translation", ids in strictly ascending byte order, and every catalogue must hold the same
// ids. Anything else fails the build, so a broken catalogue never reaches a user.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Owns a deflate stream for its whole life, so every exit path releases zlib's state.
class DeflateStream {
 public:
  DeflateStream() {
    if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Failure("cannot start the gzip compressor");
    }
  }
  ~DeflateStream() { deflateEnd(&stream_); }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // The whole input as one gzip member (RFC 1952). No time stamp or file name goes into the
  // header, so the same catalogues always give the same bytes.
  std::string Compress(const std::string& input) {
    if (deflateReset(&stream_) != Z_OK) throw Failure("cannot reset the gzip compressor");
    std::string out(deflateBound(&stream_, static_cast<uLong>(input.size())) + 64, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw Failure("gzip compression did not finish");
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot open");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) throw Failure(path + ": cannot read");
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), size)) throw Failure(path + ": cannot read");
  return text;
}

// The ids of a well-formed catalogue, in stored order.
std::vector<std::string> CheckCatalogue(const std::string& path, const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw Failure(path + ": not well-formed JSON");
  if (!doc.is_array()) throw Failure(path + ": not a JSON array");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& entry = doc[i];
    const std::string where = path + ": entry " + std::to_string(i);
    if (!entry.is_object()) throw Failure(where + " is not an object");
    if (entry.size() != 2 || !entry.contains("id") || !entry.contains("translation")) {
      throw Failure(where + " must have exactly the members \"id\" and \"translation\"");
    }
    if (!entry["id"].is_string()) throw Failure(where + ": \"id\" is not a string");
    if (!entry["translation"].is_string()) throw Failure(where + ": \"translation\" is not a string");
    std::string id = entry["id"].get<std::string>();
    // std::string compares bytes as unsigned, which is the byte order the loader relies on.
    if (!ids.empty() && !(ids.back() < id)) {
      throw Failure(where + ": id is not after the previous one in byte order (or repeats it): " + id);
    }
    ids.push_back(std::move(id));
  }
  return ids;
}

std::string AssetName(const std::string& prefix, const std::string& path) {
  std::string name = prefix + std::filesystem::path(path).filename().string();
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '/' || c == '-';
    if (!plain) throw Failure(path + ": asset name may hold only letters, digits and _ . / -");
  }
  return name;
}

void WriteArray(std::ostream& out, std::size_t index, const std::string& bytes) {
  out << "const unsigned char kData" << index << "[] = {";
  static const char* const hex = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    const auto b = static_cast<unsigned char>(bytes[i]);
    out << " 0x" << hex[b >> 4] << hex[b & 15] << ',';
  }
  out << "\n};\n\n";
}

struct Asset {
  std::string name;
  std::string compressed;
};

std::string Render(const std::vector<Asset>& assets) {
  std::ostringstream out;
  out << "// Generated at build time by embed_catalogues from the message catalogues. Do not edit.\n"
         "#include \"plugin/resources/embedded.hpp\"\n\n"
         "namespace plugin::resources {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) WriteArray(out, i, assets[i].compressed);
  out << "}  // namespace\n\nconst EmbeddedAsset kEmbeddedAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {\"" << assets[i].name << "\", kData" << i << ", sizeof kData" << i << "},\n";
  }
  out << "};\nconst std::size_t kEmbeddedAssetCount = " << assets.size()
      << ";\n\n}  // namespace plugin::resources\n";
  return out.str();
}

// Written through a temporary file renamed over the old one, so an interrupted build never leaves a
// half-written source.
void WriteOutput(const std::string& path, const std::string& text) {
  if (auto written = support::ReplaceFile(path, text, 0644, ""); !written) throw Failure(written.error().message);
}

int Run(const std::vector<std::string>& args) {
  std::string prefix;
  std::string output;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--prefix" && i + 1 < args.size()) {
      prefix = args[++i];
    } else if (args[i] == "--output" && i + 1 < args.size()) {
      output = args[++i];
    } else {
      inputs.push_back(args[i]);
    }
  }
  if (output.empty() || inputs.empty()) {
    throw Failure("usage: embed_catalogues [--prefix P] --output FILE CATALOGUE...");
  }

  std::vector<Asset> assets;
  std::vector<std::string> firstIds;
  DeflateStream compressor;
  for (const std::string& input : inputs) {
    const std::string text = ReadWhole(input);
    const std::vector<std::string> ids = CheckCatalogue(input, text);
    if (assets.empty()) {
      firstIds = ids;
    } else if (ids != firstIds) {
      throw Failure(input + ": does not hold the same ids as " + inputs.front());
    }
    assets.push_back({AssetName(prefix, input), compressor.Compress(text)});
  }
  WriteOutput(output, Render(assets));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "embed_catalogues: " << e.what() << '\n';
    return 1;
  }
}
