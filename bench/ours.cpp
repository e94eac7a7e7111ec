#include "bench.h"

namespace bench {
void      prepare_ours(const std::vector<std::size_t> &) {}
void      register_ours(const std::vector<std::size_t> &) {}
long long peak_ours(const std::string &, std::size_t) { return -2; }
}  // namespace bench
