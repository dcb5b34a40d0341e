// Pass 4's reading of one style:style element into the working style record.
#pragma once

#include <string_view>

#include "engine/ContentRecords.h"

// Updates `style` from `element`, the bytes after "<style:style" up to "</style:style>" (child
// elements included): the name and family, then the fields of the family's groups. Each field
// takes the text between the two quotation marks after the first occurrence of its key
// ("style:name=", "font-size=", ...) anywhere in the element. A field the element lacks keeps
// the value it had (name, family and the group fields of other families) or becomes "NULL"
// ("Default" for language and text alignment) where its family's group writes it.
void ReadStyleElement(std::string_view element, StyleRec& style);
