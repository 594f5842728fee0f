#pragma once

#include <cstdint>
#include <string>

#include "flash/RecordingCommand.h"
#include "flash/SWF_Movie.h"
#include "graphic/Rect.h"

namespace service_layer {

// Writes the one AddContent command of a content's frame: where the
// pictures placed from the palette layer and from the JPEG layer go, in
// pixels from the content's top-left corner. Nothing without a movie or a
// picture. Both content families use it.
inline void WriteAddContent(SWF_Movie* movie, const std::string& name, const hx::Point& position,
                            const SWF_Movie::PlacedBitmaps& palette, const SWF_Movie::PlacedBitmaps& jpeg)
{
    if (!movie || (palette.empty() && jpeg.empty())) {
        return;
    }
    RecordingCommand command(name, "AddContent");
    command.IntArg(int64_t{16} * position.x).IntArg(int64_t{16} * position.y);
    for (const SWF_Movie::PlacedBitmaps* list : {&palette, &jpeg}) {
        command.OpenString();
        for (const auto& [cells, placedName] : *list) {
            command.Number(int64_t{16} * cells.left).Number(int64_t{16} * cells.top).Text(placedName);
        }
        command.Close();
    }
    movie->AddXMLCommandToFrame(command.Finish());
}

}  // namespace service_layer
