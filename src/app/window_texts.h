#pragma once

#include <QString>

// Words both windows say the same way: the firmware chooser, its warnings,
// the question on closing while boards are written, the status line's gap.
namespace window_text {

inline const QString BROWSE_TITLE = QStringLiteral("选择固件文件");
#ifdef Q_OS_WIN
inline const QString BROWSE_FILTERS = QStringLiteral("固件文件 (*.bin);;所有文件 (*.*)");
#else
// "*.*" would hide files without a dot outside Windows.
inline const QString BROWSE_FILTERS = QStringLiteral("固件文件 (*.bin);;所有文件 (*)");
#endif

inline const QString WARNING_TITLE = QStringLiteral("提示");
inline const QString NO_PATH = QStringLiteral("请先选择固件文件。");
inline const QString NO_SUCH_FILE = QStringLiteral("固件文件不存在：");

inline const QString CLOSE_TITLE = QStringLiteral("确认");
inline const QString CLOSE_QUESTION = QStringLiteral("烧录仍在进行，关闭窗口可能中断操作。\n确定退出吗？");

inline const QString STATUS_GAP = QStringLiteral("    ");

} // namespace window_text
