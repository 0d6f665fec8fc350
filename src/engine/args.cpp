#include "args.h"

#include "base/errors.h"

#include <QStringView>

#include <array>
#include <optional>

namespace engine {
namespace {

const QString USAGE = QStringLiteral(
    "usage: esptool [--chip {auto,esp32c3}] --port PORT [--baud BAUD]\n"
    "               [--before {default-reset,usb-reset,no-reset,no-reset-no-sync}]\n"
    "               [--after {hard-reset,no-reset}] [--no-stub]\n"
    "               write-flash [--flash-mode {keep,qio,qout,dio,dout}]\n"
    "                           [--flash-freq {keep,80m,40m,26m,20m}]\n"
    "                           [--flash-size {keep,1MB,2MB,4MB,8MB,16MB}]\n"
    "                           [--force] [--compress] [--no-skip]\n"
    "                           ADDRESS FILE [ADDRESS FILE ...]\n");

const QStringList CHIPS = {QStringLiteral("auto"), QStringLiteral("esp32c3")};
const QStringList FLASH_MODES = {QStringLiteral("keep"), QStringLiteral("qio"), QStringLiteral("qout"),
                                 QStringLiteral("dio"), QStringLiteral("dout")};
const QStringList FLASH_FREQS = {QStringLiteral("keep"), QStringLiteral("80m"), QStringLiteral("40m"),
                                 QStringLiteral("26m"), QStringLiteral("20m")};
const QStringList FLASH_SIZES = {QStringLiteral("keep"), QStringLiteral("1MB"), QStringLiteral("2MB"),
                                 QStringLiteral("4MB"), QStringLiteral("8MB"), QStringLiteral("16MB")};

struct ResetChoice {
    const char* name;
    BeforeConnect value;
};
constexpr std::array BEFORE_CHOICES = {
    ResetChoice{"default-reset", BeforeConnect::DefaultReset},
    ResetChoice{"usb-reset", BeforeConnect::UsbReset},
    ResetChoice{"no-reset", BeforeConnect::NoReset},
    ResetChoice{"no-reset-no-sync", BeforeConnect::NoResetNoSync},
};

struct AfterChoice {
    const char* name;
    AfterWrite value;
};
constexpr std::array AFTER_CHOICES = {
    AfterChoice{"hard-reset", AfterWrite::HardReset},
    AfterChoice{"no-reset", AfterWrite::NoReset},
};

// Thrown inside the parser; turned into the usage text and exit status 2.
struct UsageError {
    QString reason;
};

// Long option names and choice values may be spelt with underscores, as older
// scripts do; they mean the same as the hyphenated spelling.
QString hyphenated(QString text)
{
    return text.replace(u'_', u'-');
}

std::optional<std::uint32_t> parse_number(const QString& text)
{
    if (text.trimmed() != text)
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.startsWith(u"0x", Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                          : text.toULongLong(&ok, 10);
    if (!ok || value > 0xFFFFFFFFull || text.contains(u'+') || text.contains(u'-'))
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

class Parser {
public:
    Parser(const QStringList& argv, const TextSink& err, const QString& portsChosenBy)
        : _argv(argv)
        , _err(err)
        , _portsChosenBy(portsChosenBy)
    {
    }

    WriteFlashArgs parse()
    {
        parse_global_options();
        parse_command();
        parse_write_flash_options();
        parse_images();
        if (!_portsChosenBy.isEmpty() && !_args.port.isEmpty())
            throw UsageError{QStringLiteral("argument --port/-p: not allowed with %1").arg(_portsChosenBy)};
        if (_portsChosenBy.isEmpty() && _args.port.isEmpty())
            throw UsageError{QStringLiteral("the following arguments are required: --port/-p")};
        return _args;
    }

private:
    bool at_end() const { return _next >= _argv.size(); }

    // Splits "--name=value" so that both spellings take the same path.
    void take_option(QString& name, std::optional<QString>& inline_value)
    {
        const QString& token = _argv[_next++];
        const qsizetype equals = token.startsWith(u"--") ? token.indexOf(u'=') : -1;
        name = equals < 0 ? token : token.left(equals);
        if (name.startsWith(u"--"))
            name = hyphenated(name);
        inline_value = equals < 0 ? std::nullopt : std::optional<QString>(token.mid(equals + 1));
    }

    QString option_value(const QString& name, const std::optional<QString>& inline_value)
    {
        if (inline_value)
            return *inline_value;
        if (at_end())
            throw UsageError{QStringLiteral("argument %1: expected one argument").arg(name)};
        return _argv[_next++];
    }

    static QString choice(const QString& name, const QString& value, const QStringList& choices)
    {
        if (!choices.contains(value))
            throw UsageError{QStringLiteral("argument %1: invalid choice: '%2' (choose from %3)")
                                 .arg(name, value, choices.join(QStringLiteral(", ")))};
        return value;
    }

    template <typename Choices>
    static auto enum_choice(const QString& name, const QString& value, const Choices& choices)
    {
        const QString spelt = hyphenated(value);
        QStringList names;
        for (const auto& candidate : choices) {
            if (spelt == QLatin1String(candidate.name))
                return candidate.value;
            names << QLatin1String(candidate.name);
        }
        throw UsageError{QStringLiteral("argument %1: invalid choice: '%2' (choose from %3)")
                             .arg(name, value, names.join(QStringLiteral(", ")))};
    }

    void parse_global_options()
    {
        while (!at_end() && _argv[_next].startsWith(u'-')) {
            QString name;
            std::optional<QString> inline_value;
            take_option(name, inline_value);
            if (name == u"--chip" || name == u"-c") {
                _args.chip = choice(name, option_value(name, inline_value), CHIPS);
            } else if (name == u"--port" || name == u"-p") {
                _args.port = option_value(name, inline_value);
                if (_args.port.isEmpty())
                    throw UsageError{QStringLiteral("argument %1: the port name is empty").arg(name)};
            } else if (name == u"--baud" || name == u"-b") {
                const QString value = option_value(name, inline_value);
                const std::optional<std::uint32_t> baud = parse_number(value);
                if (!baud || *baud == 0)
                    throw UsageError{QStringLiteral("argument %1: invalid baud rate: '%2'").arg(name, value)};
                _args.baud = *baud;
            } else if (name == u"--before") {
                _args.before = enum_choice(name, option_value(name, inline_value), BEFORE_CHOICES);
            } else if (name == u"--after" || name == u"-a") {
                _args.after = enum_choice(name, option_value(name, inline_value), AFTER_CHOICES);
            } else if (name == u"--no-stub" && !inline_value) {
                _args.noStub = true;
            } else {
                throw UsageError{QStringLiteral("unrecognized argument: %1").arg(_argv[_next - 1])};
            }
        }
    }

    void parse_command()
    {
        if (at_end())
            throw UsageError{QStringLiteral("a command is required: write-flash")};
        const QString command = _argv[_next++];
        if (command == u"write_flash") {
            _err(QStringLiteral(
                "Warning: Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead.\n"));
        } else if (command != u"write-flash") {
            throw UsageError{QStringLiteral("invalid command: '%1' (this engine knows write-flash)").arg(command)};
        }
    }

    void parse_write_flash_options()
    {
        while (!at_end() && _argv[_next].startsWith(u'-')) {
            QString name;
            std::optional<QString> inline_value;
            take_option(name, inline_value);
            if (name == u"--flash-mode" || name == u"-fm") {
                _args.flash_mode = choice(name, option_value(name, inline_value), FLASH_MODES);
            } else if (name == u"--flash-freq" || name == u"-ff") {
                _args.flash_freq = choice(name, option_value(name, inline_value), FLASH_FREQS);
            } else if (name == u"--flash-size" || name == u"-fs") {
                _args.flash_size = choice(name, option_value(name, inline_value), FLASH_SIZES);
            } else if (name == u"--force" && !inline_value) {
                _args.force = true;
            } else if (name == u"--no-skip" && !inline_value) {
                _args.noSkip = true;
            } else if ((name == u"--compress" || name == u"-z") && !inline_value) {
                // Compression is always on; the flag is accepted for old scripts.
            } else {
                throw UsageError{QStringLiteral("unrecognized argument: %1").arg(_argv[_next - 1])};
            }
        }
    }

    void parse_images()
    {
        const qsizetype remaining = _argv.size() - _next;
        if (remaining == 0 || remaining % 2 != 0)
            throw UsageError{QStringLiteral("Must be pairs of an address and the binary filename to write there")};
        while (!at_end()) {
            const QString& address_text = _argv[_next++];
            const QString& path = _argv[_next++];
            const std::optional<std::uint32_t> address = parse_number(address_text);
            if (!address)
                throw UsageError{QStringLiteral("Address \"%1\" must be a number").arg(address_text)};
            if (path.isEmpty())
                throw UsageError{QStringLiteral("The file name for address %1 is empty").arg(address_text)};
            _args.images.push_back(ImageArg{*address, path});
        }
    }

    const QStringList& _argv;
    const TextSink& _err;
    const QString _portsChosenBy;
    qsizetype _next = 0;
    WriteFlashArgs _args;
};

} // namespace

// The synopsis above is written under the engine's own name; a front end
// shows it under its name, with the continuation lines kept aligned.
QString usage(const QString& program)
{
    const QString written = QStringLiteral("usage: esptool ");
    const QString shown = QStringLiteral("usage: ") + program + u' ';
    QStringList lines = USAGE.split(u'\n');
    for (QString& line : lines) {
        if (line.startsWith(written))
            line = shown + line.mid(written.size());
        else if (!line.isEmpty())
            line = QString(shown.size(), u' ') + line.mid(written.size());
    }
    return lines.join(u'\n');
}

WriteFlashArgs parse_command_line(const QStringList& argv, const TextSink& err, const QString& program,
    const QString& portsChosenBy)
{
    try {
        return Parser(argv, err, portsChosenBy).parse();
    } catch (const UsageError& error) {
        err(usage(program) + program + QStringLiteral(": error: ") + error.reason + u'\n');
        throw ExitRequest{2};
    }
}

} // namespace engine
