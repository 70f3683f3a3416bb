#pragma once

#include "engine/record/RequestEntry.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace ui {

// The entries of a HAR 1.2 log, as the Requests view shows them: the
// record's own fields where the file has them (Tardigo wrote it), else what
// the format says (another tool's export). Empty, with the reason, when the
// text is not a HAR log.
std::vector<engine::TRequestEntry> ReadHar(const QByteArray& text, QString* error);

} // namespace ui
