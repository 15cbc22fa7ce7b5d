#include "cli/Cli.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A large library's model is tens of megabytes of small pieces (tracks and their texts). The heap
// grows in large steps that the kernel may back with huge pages, so that filling it costs a few
// dozen page faults instead of thousands. Without huge pages this changes nothing.
void PrepareHeap()
{
    constexpr std::size_t cHugePage = 2 * 1024 * 1024;
    constexpr std::size_t cStep = 64 * 1024 * 1024;
    // Large blocks come from the heap too, and nothing is given back before the end.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(cStep)) == 0 || mallopt(M_TOP_PAD, static_cast<int>(cStep)) == 0 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * cStep)) == 0)
        return;
    // One block larger than what the heap holds free makes it grow by the step now.
    void* block = std::malloc(cHugePage);
    if (block == nullptr)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + cHugePage - 1) & ~(cHugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(cHugePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    std::free(block);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareHeap();
    // The program writes only through the C++ streams: unsynchronised, a long JSON listing is
    // written in large pieces instead of going through C stdio.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return melodrift::cli::RunCli(args, std::cout, std::cerr);
}
