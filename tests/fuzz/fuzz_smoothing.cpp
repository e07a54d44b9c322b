// Smoothing of a position group on arbitrary face normals and facet angles,
// against the clustering pass by pass: any difference in a single bit of a
// normal aborts. The input format and the group sizes checked (one small
// enough for the pass-by-pass clustering, one large enough for the indexed
// one) are those of smoothref::fuzzcorners.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/smoothing.h"
#include "tests/smoothref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t ntriangles : smoothref::fuzzgroupsizes(size)) {
        float facet;
        std::vector<mqocorner> corners = smoothref::fuzzcorners(data, size, ntriangles, facet);
        const std::vector<mqocorner> want = smoothref::passbypass(corners, facet);
        smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), facet);
        if (std::memcmp(corners.data(), want.data(), corners.size() * sizeof(mqocorner)) != 0) std::abort();
    }
    return 0;
}
