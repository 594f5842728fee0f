#pragma once

// How the fuzz targets of layers over the test pipe hand them the peer's
// bytes: in pieces of a size the input chooses, each pumped up at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/presentation/PipeLayer.h"

namespace sl::fuzz {

// piece 0: all at once.
template <class t_chain>
void Deliver(test::ChainEnd<t_chain>& end, const std::vector<unsigned char>& bytes, size_t piece)
{
    if (piece == 0) {
        piece = bytes.size();
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t count = std::min(piece, bytes.size() - at);
        end.pipe().Inject(std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + count)));
        end.pipe().Pump();
    }
    end.pipe().Pump();
}

}  // namespace sl::fuzz
