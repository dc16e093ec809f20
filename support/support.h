// The runtime support library: CT archive access, the message catalogue,
// the path model, tag-value expansion of format texts, the library's own
// formatter, spooler requests, and date, time, code pages and language.
//
// One header for the whole library, in one section per module group.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/kernel/kernel.h"

// ===========================================================================
// Formatted output engine (ks_sprintf)
// ---------------------------------------------------------------------------
// (formatter section end)

// ===========================================================================
// Message catalogue (msg_init, msg_load, msg_text)
// ---------------------------------------------------------------------------
// (catalogue section end)

// ===========================================================================
// Date, time, code pages and language
// ---------------------------------------------------------------------------
// (date section end)

// ===========================================================================
// Path model (norm_path, ks_path_*, make_full_path, fm_norm_path)
// ---------------------------------------------------------------------------
// (path section end)

// ===========================================================================
// CT archive reader
// ---------------------------------------------------------------------------
// (CT section end)

// ===========================================================================
// Tag-value expansion (ks_tag_sprintf)
// ---------------------------------------------------------------------------
// (tag expansion section end)

// ===========================================================================
// Spooler request
// ---------------------------------------------------------------------------
// (spool section end)
