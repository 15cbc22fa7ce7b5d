#pragma once
// A check of a binary property list ("bplist00") before anything converts it. The format shares
// objects by reference, so a few hundred bytes can describe a tree of billions of nodes, or one
// nested hundreds of thousands of levels deep; a converter that expands the tree recursively
// then runs out of memory or stack. The check walks the references without recursion and
// refuses a list whose expanded tree passes the limits below, or whose offsets, counts or
// references do not fit the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melodrift {

struct TBinaryPlistLimits
{
    // Containers inside containers; the device's side lists are four levels deep.
    std::size_t MaxDepth = 64;
    // Objects in the table, and nodes of the tree once every shared reference is expanded.
    std::uint64_t MaxObjects = 1'000'000;
    std::uint64_t MaxExpandedNodes = 500'000;
    // Bytes of the expanded tree written as XML, roughly.
    std::uint64_t MaxExpandedBytes = 64u << 20;
};

// True when AData is a binary property list within ALimits; otherwise false with the reason in
// AReason.
bool CheckBinaryPlist(std::string_view AData, std::string& AReason, const TBinaryPlistLimits& ALimits = {});

} // namespace melodrift
