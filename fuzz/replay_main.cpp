// A fuzzer's LLVMFuzzerTestOneInput without libFuzzer: called once with each
// file of the folders given, in name order, so that the ordinary test builds
// (and their sanitizers) keep every input the corpus holds passing. An input
// is handed over in a buffer of exactly its size, as libFuzzer does, so a
// read past its end is seen. A fuzzer's check aborts; an unreadable or empty
// corpus is refused in one line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_file(const std::filesystem::path& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    std::vector<std::filesystem::path> inputs;
    for (std::filesystem::directory_iterator it(argv[i], error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) inputs.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "%s: cannot read the folder: %s\n", argv[i], error.message().c_str());
      return 2;
    }
    if (inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs to replay\n", argv[i]);
      return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<char> bytes;
    for (const std::filesystem::path& input : inputs) {
      if (!read_file(input, bytes)) {
        std::fprintf(stderr, "%s: cannot read it\n", input.string().c_str());
        return 2;
      }
      const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
      std::copy(bytes.begin(), bytes.end(), copy.get());
      // Named first, so that the input a check aborts on is the last line.
      std::printf("%s\n", input.string().c_str());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    }
    std::printf("%s: %zu inputs replayed\n", argv[i], inputs.size());
  }
  return 0;
}
