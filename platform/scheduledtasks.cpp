// The task scheduler's command-line tool. As on the target system, each task
// is an XML definition file in the system folder's "Tasks" folder, at the
// task's path ("\Folder\Name" is Tasks/Folder/Name), looked up ignoring
// letter case. A definition keeps the bytes it was created with: it is in the
// encoding its XML declaration names (UTF-16 little-endian with a byte-order
// mark for the tasks this tool makes), and a definition whose bytes are not in
// the declared encoding, or are not well-formed, is refused. Another program
// of the suite may change the tasks at the same time, so changes take a lock
// file in the machine's state folder and files are replaced atomically.
//
// Output: listings and messages in the system's code page, a definition
// (/query /xml) as UTF-8 text with its declaration as stored.

#include "emulatedtools.h"
#include "files.h"

#include "machine.h"
#include "paths.h"
#include "processes.h"
#include "statelock.h"
#include "sysinfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace kplat {

namespace {

// Emulates the task scheduler's command-line tool over definition files below a Tasks folder of
// the emulated system drive. emulateSchtasks parses the switches, turns the /tn name into a
// normalised task path with taskPath, and maps it to a file with taskFile. Reading goes through
// readDefinition and decodeDefinition, which return the text together with the encoding and
// byte-order mark it was stored in. encodeDefinition uses those to write a changed task back in
// the same form. Every verb except a full listing runs under a lock file in the state folder, and
// writes go through QSaveFile.
const QByteArray kInvalidSyntax = "ERROR: Invalid syntax. Type \"SCHTASKS /?\" for usage.\r\n";
const QByteArray kNotFound = "ERROR: The system cannot find the file specified.\r\n";
const QByteArray kMalformed = "ERROR: The task XML is malformed.\r\n";
const QByteArray kCorrupt = "ERROR: The task image is corrupt or has been tampered with.\r\n";
const QByteArray kDenied = "ERROR: Access is denied.\r\n";
// Definitions above 1 << 20 = 1048576 bytes are refused, both when read from the Tasks folder and
// when given to /create /xml, where a larger file is reported as malformed.
constexpr qint64 kMaxDefinitionBytes = 1 << 20;

QString tasksFolder()
{
    // Built from the current machine's system drive root on every call.
    return Machine::current()->systemDriveRoot() + QStringLiteral("/Windows/System32/Tasks");
}

// "\Folder\Name" for "Folder\Name" or "/Folder/Name"; empty for a name the
// scheduler does not accept (empty parts, "." or "..", reserved characters).
QString taskPath(const QString& text)
{
    QString p = text.trimmed();
    // Both separators are accepted and only backslashes are used from here on, with a missing
    // leading one added, so "A/B", "\A\B" and " A\B " all become "\A\B".
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!p.startsWith(QLatin1Char('\\')))
        p.prepend(QLatin1Char('\\'));
    // The parts after the leading backslash are checked one by one: a doubled or trailing
    // backslash gives an empty part and refuses the whole name, and so does a bare "\", whose only
    // part is empty.
    const QStringList parts = p.mid(1).split(QLatin1Char('\\'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        // Control characters below 32 and the characters reserved in file names are refused, since
        // each part becomes a folder or file name.
        for (const QChar c : part)
            if (c.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(c))
                return QString();
    }
    return p;
}

// The definition file of a task path, letter case resolved like the target
// system's file system.
QString taskFile(const QString& path)
{
    // The leading backslash is dropped, so "\A\B" becomes "A/B" below the Tasks folder, and
    // resolveCase then picks the spelling that exists on disk.
    QString rel = path.mid(1);
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return resolveCase(tasksFolder() + QLatin1Char('/') + rel);
}

// The task path of a definition file.
QString taskPathOfFile(const QString& file)
{
    // Keeps what lies below tasksFolder(), so the "/" after the folder becomes the task path's
    // leading backslash: ".../Tasks/A/B" gives "\A\B", spelled as on disk.
    QString rel = file.mid(tasksFolder().size());
    rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return rel;
}

// Other is an eight-bit code page named by the declaration; the codec's name is kept in
// Definition::otherCodec.
enum class Encoding { Utf8, Utf16Le, Utf16Be, Other };

// Decoded text plus what encodeDefinition needs to write the task in its stored form; the
// defaults, UTF-16 little-endian with byte-order mark, are the form newDefinition's tasks take.
struct Definition {
    QString text;
    Encoding encoding = Encoding::Utf16Le;
    bool byteOrderMark = true;
    QByteArray otherCodec;   // Encoding::Other: the declared code page
};

// Reads the encoding pseudo-attribute of an XML declaration at the very start, after optional
// white space, lower-cased. Text without one counts as "utf-8", the XML default, so a UTF-16 file
// without a declaration is later refused.
QString declaredEncoding(const QString& text)
{
    static const QRegularExpression decl(
        QStringLiteral("^\\s*<\\?xml[^>]*?\\bencoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const auto m = decl.match(text);
    return m.hasMatch() ? m.captured(1).trimmed().toLower() : QStringLiteral("utf-8");
}

// Parses the whole text and accepts it only if the first element is named Task and the parser
// reports no error to the end, so a document with another root, or with no element at all, is
// refused.
bool wellFormedTask(const QString& text)
{
    QXmlStreamReader xml(text);
    bool sawTask = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && !sawTask) {
            if (xml.name() != QLatin1String("Task"))
                return false;
            sawTask = true;
        }
    }
    return sawTask && !xml.hasError();
}

// The text is returned either way; ok is true only when no byte sequence was invalid and none was
// cut off at the end.
QString decodeUtf8(const QByteArray& bytes, bool* ok)
{
    QTextCodec::ConverterState state;
    const QString s = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    *ok = state.invalidChars == 0 && state.remainingChars == 0;
    return s;
}

// Pairs bytes into 16-bit units in the given order: bytes 3C 00 give '<' little-endian. A trailing
// odd byte would be dropped, but decodeDefinition refuses odd lengths first.
QString decodeUtf16(const QByteArray& bytes, bool littleEndian)
{
    QString s;
    s.reserve(bytes.size() / 2);
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const uchar a = uchar(bytes.at(i));
        const uchar b = uchar(bytes.at(i + 1));
        s.append(QChar(littleEndian ? ushort(a | (b << 8)) : ushort(b | (a << 8))));
    }
    return s;
}

// A definition's bytes read in the encoding they are in, which must be the one
// their declaration names; nothing for bytes that are not a task definition.
std::optional<Definition> decodeDefinition(const QByteArray& bytes)
{
    Definition d;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const int n = bytes.size();
    // The encoding is chosen from the first bytes: a UTF-16 byte-order mark in either order, then
    // unmarked little-endian UTF-16 (a non-zero byte followed by zero, as '<' is 3C 00), and
    // otherwise UTF-8 with or without its mark.
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        // An odd byte count cannot be whole 16-bit units, so these bytes are no UTF-16 definition.
        if (n % 2)
            return std::nullopt;
        d.encoding = Encoding::Utf16Le;
        d.text = decodeUtf16(bytes.mid(2), true);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        if (n % 2)
            return std::nullopt;
        d.encoding = Encoding::Utf16Be;
        d.text = decodeUtf16(bytes.mid(2), false);
    } else if (n >= 2 && b[0] != 0 && b[1] == 0) {
        if (n % 2)
            return std::nullopt;
        d.encoding = Encoding::Utf16Le;
        d.byteOrderMark = false;
        d.text = decodeUtf16(bytes, true);
    } else {
        d.byteOrderMark = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
        d.encoding = Encoding::Utf8;
        bool ok = false;
        d.text = decodeUtf8(d.byteOrderMark ? bytes.mid(3) : bytes, &ok);
        // Bytes that are not valid UTF-8 and have no UTF-8 mark are kept as Other for now; their
        // code page is only known from the declaration read below.
        if (!ok && !d.byteOrderMark) {
            // Eight-bit text in a code page its declaration names.
            d.encoding = Encoding::Other;
        } else if (!ok) {
            return std::nullopt;
        }
    }
    // For Other, the declaration is looked for in the raw bytes taken as Latin-1, one character
    // per byte.
    const QString declared = declaredEncoding(d.encoding == Encoding::Other ? QString::fromLatin1(bytes) : d.text);
    const bool declaresUtf16 = declared == QLatin1String("utf-16") || declared == QLatin1String("utf-16le")
                            || declared == QLatin1String("utf-16be") || declared == QLatin1String("ucs-2");
    const bool declaresUtf8 = declared == QLatin1String("utf-8") || declared == QLatin1String("utf8");
    const bool isUtf16 = d.encoding == Encoding::Utf16Le || d.encoding == Encoding::Utf16Be;
    // Bytes and declaration must agree on UTF-16 or not: UTF-16 bytes that declare utf-8, or
    // nothing, are refused, and so are eight-bit bytes that declare utf-16.
    if (declaresUtf16 != isUtf16)
        return std::nullopt;
    // A declared code page other than UTF-8 re-decodes the whole body with that codec, even valid
    // UTF-8. Bytes declaring iso-8859-1 end up as Other with the codec's own name in otherCodec.
    // An unknown name, an undecodable byte or a UTF-8 mark in front refuses the file.
    if (!isUtf16 && !declaresUtf8) {
        QTextCodec* codec = QTextCodec::codecForName(declared.toLatin1());
        if (!codec)
            return std::nullopt;
        QTextCodec::ConverterState state;
        const QByteArray body = d.byteOrderMark ? bytes.mid(3) : bytes;
        d.text = codec->toUnicode(body.constData(), body.size(), &state);
        if (state.invalidChars != 0 || d.byteOrderMark)
            return std::nullopt;
        d.encoding = Encoding::Other;
        d.otherCodec = codec->name();
    } else if (d.encoding == Encoding::Other) {
        return std::nullopt;   // declared UTF-8 but not UTF-8
    }
    // The XML is parsed only after the encoding checks pass, on the text as the declared encoding
    // gives it.
    if (!wellFormedTask(d.text))
        return std::nullopt;
    return d;
}

// Writes a Definition in the encoding and with the byte-order mark it was read with, so a changed
// task keeps its stored form.
QByteArray encodeDefinition(const Definition& d)
{
    switch (d.encoding) {
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const bool le = d.encoding == Encoding::Utf16Le;
        QByteArray out;
        if (d.byteOrderMark)
            out += le ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        // Each 16-bit unit becomes two bytes, low byte first for little-endian: '<' (0x003C) is 3C
        // 00, or 00 3C big-endian.
        for (const QChar c : d.text) {
            const char lo = char(c.unicode() & 0xFF);
            const char hi = char(c.unicode() >> 8);
            out.append(le ? lo : hi);
            out.append(le ? hi : lo);
        }
        return out;
    }
    case Encoding::Utf8:
        return (d.byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + d.text.toUtf8();
    case Encoding::Other:
        // otherCodec holds a name that codecForName already resolved while decoding.
        return QTextCodec::codecForName(d.otherCodec)->fromUnicode(d.text);
    }
    return QByteArray();
}

std::optional<Definition> readDefinition(const QString& file)
{
    // A regular file only: a pipe planted at a task's name would otherwise
    // hold the tool in open() for good.
    const auto bytes = readSmallFile(file, kMaxDefinitionBytes);
    // A file that readSmallFile does not return counts as no definition, which callers report as
    // corrupt or list as "Could not start".
    if (!bytes)
        return std::nullopt;
    return decodeDefinition(*bytes);
}

// Creates missing parent folders for a task in a sub-folder, then writes through QSaveFile so a
// concurrent reader sees the old or the new definition whole; a failed step gives false, reported
// as access denied.
bool writeDefinition(const QString& file, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    QSaveFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

QString xmlEscaped(const QString& s)
{
    // Escapes &, <, > and the double quote, enough for text placed in element content.
    return s.toHtmlEscaped();
}

// The definition the tool makes for /tr: run the command at log-on.
Definition newDefinition(const QString& path, const QString& command)
{
    // The program is the first part of the command as splitCommandLine splits it.
    const QStringList parts = splitCommandLine(command);
    const QString program = parts.value(0);
    QString arguments = command.trimmed();
    // The arguments are the command line after its program, as written.
    if (arguments.startsWith(QLatin1Char('"')))
        arguments = arguments.mid(arguments.indexOf(QLatin1Char('"'), 1) + 1);
    else
        arguments = arguments.mid(program.size());
    // For a quoted command such as "C:\A B\x.exe" /q the closing quote is at index 13, so the text
    // from index 14, " /q", is kept and trimmed to "/q". An unquoted command drops as many
    // characters as the program part has.
    arguments = arguments.trimmed();
    // Command and Arguments are separate elements, and Arguments is left out when there are none;
    // setTaskCommand reuses exactly this block.
    QString exec = QStringLiteral("      <Command>%1</Command>\r\n").arg(xmlEscaped(program));
    if (!arguments.isEmpty())
        exec += QStringLiteral("      <Arguments>%1</Arguments>\r\n").arg(xmlEscaped(arguments));
    Definition d;
    // The text declares UTF-16 to match the default encoding, so the bytes encodeDefinition makes
    // pass decodeDefinition's check. The task is enabled both in its log-on trigger and in
    // Settings.
    d.text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
                            "  <RegistrationInfo>\r\n    <URI>%1</URI>\r\n  </RegistrationInfo>\r\n"
                            "  <Triggers>\r\n    <LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n"
                            "    </LogonTrigger>\r\n  </Triggers>\r\n"
                            "  <Settings>\r\n    <Enabled>true</Enabled>\r\n  </Settings>\r\n"
                            "  <Actions Context=\"Author\">\r\n    <Exec>\r\n%2    </Exec>\r\n  </Actions>\r\n"
                            "</Task>\r\n")
                 .arg(xmlEscaped(path), exec);
    return d;
}

// The span of an element's content, from after its start tag to its end tag.
bool elementContent(const QString& text, const QString& name, int from, int to, int* begin, int* end)
{
    // The start tag may carry attributes but must be the exact name, so looking for "Exec" does
    // not match "<Executable>".
    const QRegularExpression open(QStringLiteral("<%1(\\s[^>]*)?>").arg(name));
    const auto m = open.match(text, from);
    // The start tag must begin before to, and the first end tag after it must begin no later than
    // to, so a search stays inside an enclosing element's content.
    if (!m.hasMatch() || m.capturedStart() >= to)
        return false;
    const int close = text.indexOf(QStringLiteral("</%1>").arg(name), m.capturedEnd());
    if (close < 0 || close > to)
        return false;
    *begin = m.capturedEnd();
    *end = close;
    return true;
}

// A task counts as enabled unless the Enabled inside Settings has the trimmed text "false" in any
// letter case; no Settings or no Enabled means enabled. Searching only inside Settings skips the
// trigger's Enabled, which comes first in newDefinition's text.
bool taskEnabled(const QString& text)
{
    int sb = 0, se = 0, eb = 0, ee = 0;
    if (!elementContent(text, QStringLiteral("Settings"), 0, text.size(), &sb, &se))
        return true;
    if (!elementContent(text, QStringLiteral("Enabled"), sb, se, &eb, &ee))
        return true;
    return text.mid(eb, ee - eb).trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// Edits the text in place in one of three ways: replace the content of Settings' Enabled, insert
// an Enabled right after the Settings start tag, or add a whole Settings block before the last
// </Task>.
void setTaskEnabled(QString* text, bool enabled)
{
    const QString value = enabled ? QStringLiteral("true") : QStringLiteral("false");
    int sb = 0, se = 0, eb = 0, ee = 0;
    if (!elementContent(*text, QStringLiteral("Settings"), 0, text->size(), &sb, &se)) {
        const int end = text->lastIndexOf(QStringLiteral("</Task>"));
        text->insert(end, QStringLiteral("  <Settings>\r\n    <Enabled>%1</Enabled>\r\n  </Settings>\r\n").arg(value));
    } else if (elementContent(*text, QStringLiteral("Enabled"), sb, se, &eb, &ee)) {
        text->replace(eb, ee - eb, value);
    } else {
        text->insert(sb, QStringLiteral("\r\n    <Enabled>%1</Enabled>").arg(value));
    }
}

// Builds a throw-away definition only to take the Command and Arguments lines from its Exec. They
// replace the content of the first Exec element, or go into a new Actions block before the last
// </Task> when there is none.
void setTaskCommand(QString* text, const QString& command)
{
    const Definition fresh = newDefinition(QString(), command);
    int fb = 0, fe = 0, b = 0, e = 0;
    if (!elementContent(fresh.text, QStringLiteral("Exec"), 0, fresh.text.size(), &fb, &fe))
        return;
    const QString exec = fresh.text.mid(fb, fe - fb);
    if (elementContent(*text, QStringLiteral("Exec"), 0, text->size(), &b, &e)) {
        text->replace(b, e - b, exec);
        return;
    }
    const int end = text->lastIndexOf(QStringLiteral("</Task>"));
    text->insert(end, QStringLiteral("  <Actions Context=\"Author\">\r\n    <Exec>\r\n%1    </Exec>\r\n  </Actions>\r\n")
                          .arg(exec));
}

// Every file below the Tasks folder, hidden and system ones included, sorted by path ignoring
// letter case; this order is the order of the full listing.
QStringList allTaskFiles()
{
    QStringList files;
    QDirIterator it(tasksFolder(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return files;
}

// Quotes every field, joins them with commas, converts the line to the system's code page and ends
// it with CRLF: path \A with N/A and Ready gives "\A","N/A","Ready".
QByteArray csvLine(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& f : fields)
        quoted << QLatin1Char('"') + f + QLatin1Char('"');
    return toAnsiCodePage(quoted.join(QLatin1Char(','))) + "\r\n";
}

// csv gives one line per task, while list and table both give the same labelled block. The folder
// is the path before its last backslash: "\A\B" gives "\A", and "\B", whose last backslash is at
// 0, gives "\".
QByteArray describe(const QString& path, const QString& status, const QString& format)
{
    if (format == QLatin1String("csv"))
        return csvLine({path, QStringLiteral("N/A"), status});
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("\\");
    return toAnsiCodePage(QStringLiteral("\r\nFolder: %1\r\nHostName:      %2\r\nTaskName:      %3\r\n"
                                         "Next Run Time: N/A\r\nStatus:        %4\r\n")
                              .arg(folder, Machine::current()->computerName(), path, status));
}

} // namespace

// schtasks /create /tn <name> (/tr <command> | /xml <file>) [/sc <schedule>] [/f] ...
// schtasks /change /tn <name> [/enable | /disable] [/tr <command>]
// schtasks /query [/tn <name>] [/fo list|csv|table] [/nh] [/xml]
// schtasks /delete /tn <name> [/f]
ToolResult emulateSchtasks(const QStringList& args)
{
    if (args.isEmpty())
        return exited(1, {}, kInvalidSyntax);
    // The verb is the first argument. Switches after it are matched ignoring letter case; their
    // values keep their case, except /fo's.
    const QString verb = args.at(0).toLower();
    QString name;
    bool haveName = false;
    QString action;
    QString xmlFile;
    QString format = QStringLiteral("table");
    bool xml = false;
    bool noHeader = false;
    bool force = false;
    int enable = -1;   // -1 unchanged, 0 disable, 1 enable
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i).toLower();
        const bool hasNext = i + 1 < args.size();
        if (a == QLatin1String("/tn") && hasNext) {
            // A name that taskPath refuses leaves name empty with haveName set, and is reported
            // after the loop.
            name = taskPath(args.at(++i));
            haveName = true;
        } else if (a == QLatin1String("/tr") && hasNext) {
            action = args.at(++i);
        } else if (a == QLatin1String("/xml")) {
            // /create takes a file; /query prints the definition.
            if (verb == QLatin1String("/create")) {
                // /create /xml without a following file is refused at once. Other switches with a
                // missing value fall through to the unknown-argument error.
                if (!hasNext)
                    return exited(1, {}, kInvalidSyntax);
                xmlFile = args.at(++i);
            }
            xml = true;
        } else if (a == QLatin1String("/fo") && hasNext) {
            // Lower-cased and checked only after the loop, so "/fo CSV" is accepted and "/fo xml"
            // is refused.
            format = args.at(++i).toLower();
        } else if ((a == QLatin1String("/sc") || a == QLatin1String("/ru") || a == QLatin1String("/rl")
                    || a == QLatin1String("/st")) && hasNext) {
            ++i;   // schedule, account and start time are not modelled
        } else if (a == QLatin1String("/f")) {
            force = true;
        } else if (a == QLatin1String("/nh")) {
            noHeader = true;
        } else if (a == QLatin1String("/enable")) {
            // When both /enable and /disable are given, the later one wins.
            enable = 1;
        } else if (a == QLatin1String("/disable")) {
            enable = 0;
        } else if (a == QLatin1String("/v")) {
        } else {
            // Any other argument, including a value switch with nothing after it, ends with the
            // syntax error.
            return exited(1, {}, kInvalidSyntax);
        }
    }
    // A /tn value such as "A//B", whose middle part is empty, is reported as a bad name rather
    // than as not found.
    if (haveName && name.isEmpty())
        return exited(1, {}, "ERROR: The filename, directory name, or volume label syntax is incorrect.\r\n");
    if (format != QLatin1String("table") && format != QLatin1String("list") && format != QLatin1String("csv"))
        return exited(1, {}, kInvalidSyntax);

    // Listing all tasks reads the folder without the lock. A definition that cannot be read or
    // decoded is still listed, with status "Could not start", and /xml is refused here.
    if (verb == QLatin1String("/query") && !haveName) {
        if (xml)
            return exited(1, {}, kInvalidSyntax);
        QByteArray out;
        if (format == QLatin1String("csv") && !noHeader)
            out += csvLine({QStringLiteral("TaskName"), QStringLiteral("Next Run Time"), QStringLiteral("Status")});
        for (const QString& file : allTaskFiles()) {
            const auto d = readDefinition(file);
            const QString status = !d ? QStringLiteral("Could not start")
                                      : taskEnabled(d->text) ? QStringLiteral("Ready") : QStringLiteral("Disabled");
            out += describe(taskPathOfFile(file), status, format);
        }
        return exited(0, out);
    }
    if (!haveName)
        return exited(1, {}, kInvalidSyntax);

    // Every other command, a single-task query included, runs under the scheduler lock, so another
    // program's change cannot come between the existence check and the write. A lock that is not
    // held is reported as busy.
    StateFileLock lock(QDir(Machine::current()->stateDir()).filePath(QStringLiteral("scheduledtasks.lock")));
    if (!lock.isLocked())
        return exited(1, {}, "ERROR: The task scheduler is busy.\r\n");
    const QString file = taskFile(name);
    // Only a regular file counts as an existing task; a folder at the task's path does not.
    const bool exists = QFileInfo(file).isFile();
    const QByteArray quoted = "\"" + toAnsiCodePage(name) + "\"";

    if (verb == QLatin1String("/create")) {
        QByteArray bytes;
        // A definition given with /xml is checked with decodeDefinition but stored byte for byte,
        // so it keeps its own encoding and mark.
        if (!xmlFile.isEmpty()) {
            QFile in(hostPath(xmlFile));
            if (!in.open(QIODevice::ReadOnly))
                return exited(1, {}, kNotFound);
            // The size is checked before reading, so an oversized file is never read whole.
            if (in.size() > kMaxDefinitionBytes)
                return exited(1, {}, kMalformed);
            bytes = in.readAll();
            if (!decodeDefinition(bytes))
                return exited(1, {}, kMalformed);
        } else if (!action.isEmpty()) {
            // A /tr task is written in the default form, UTF-16 little-endian with byte-order
            // mark.
            bytes = encodeDefinition(newDefinition(name, action));
        } else {
            return exited(1, {}, kInvalidSyntax);
        }
        // The name clash is checked after the input is validated, so bad input is reported first;
        // /f overwrites an existing task.
        if (exists && !force)
            return exited(1, {}, "ERROR: Cannot create a file when that file already exists.\r\n");
        if (!writeDefinition(file, bytes))
            return exited(1, {}, kDenied);
        return exited(0, "SUCCESS: The scheduled task " + quoted + " has successfully been created.\r\n");
    }
    if (!exists)
        return exited(1, {}, kNotFound);
    // /delete removes the file without decoding it, so a corrupt definition can still be deleted.
    if (verb == QLatin1String("/delete")) {
        if (!QFile::remove(file))
            return exited(1, {}, kDenied);
        return exited(0, "SUCCESS: The scheduled task " + quoted + " was successfully deleted.\r\n");
    }
    auto d = readDefinition(file);
    if (!d)
        return exited(1, {}, kCorrupt);
    if (verb == QLatin1String("/change")) {
        // /change with none of /enable, /disable and /tr is a syntax error.
        if (enable < 0 && action.isEmpty())
            return exited(1, {}, kInvalidSyntax);
        if (enable >= 0)
            setTaskEnabled(&d->text, enable == 1);
        if (!action.isEmpty())
            setTaskCommand(&d->text, action);
        // Written back in the encoding and with the mark the file was read with.
        if (!writeDefinition(file, encodeDefinition(*d)))
            return exited(1, {}, kDenied);
        return exited(0, "SUCCESS: The parameters of scheduled task " + quoted + " have been changed.\r\n");
    }
    if (verb == QLatin1String("/query")) {
        // Printed as UTF-8 while the declaration keeps the encoding it was stored with, so a task
        // this tool made still declares UTF-16.
        if (xml)
            return exited(0, d->text.toUtf8());
        const QString status = taskEnabled(d->text) ? QStringLiteral("Ready") : QStringLiteral("Disabled");
        QByteArray out;
        if (format == QLatin1String("csv") && !noHeader)
            out += csvLine({QStringLiteral("TaskName"), QStringLiteral("Next Run Time"), QStringLiteral("Status")});
        // The path comes from the file found on disk, so it shows the stored letter case, not the
        // case typed after /tn.
        return exited(0, out + describe(taskPathOfFile(file), status, format));
    }
    // An unknown verb gets the syntax error only once the task exists and decodes; before that it
    // gets the not-found or corrupt message.
    return exited(1, {}, kInvalidSyntax);
}

} // namespace kplat
