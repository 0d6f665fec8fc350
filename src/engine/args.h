#pragma once

#include "base/streams.h"
#include "base/write_flash_args.h"

#include <QString>
#include <QStringList>

namespace engine {

// Parses the arguments after the program name. Bad usage writes the usage
// text and the reason, both under `program`'s name, to `err` and throws
// ExitRequest{2}. When `portsChosenBy` names an option of the front end, the
// front end chooses the ports: --port/-p is refused, naming that option.
WriteFlashArgs parse_command_line(const QStringList& argv, const TextSink& err,
                                  const QString& program = QStringLiteral("esptool"), const QString& portsChosenBy = {});

} // namespace engine
