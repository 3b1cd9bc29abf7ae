/*
 * Builds the server settings from three layers, later ones winning: the built-in base and payload
 * key, the [server] section of server.ini in the program folder, and the environment. It also
 * checks a base address and a key, and cleans text meant for a request header. serverConfig only
 * collects values; checkServerConfig refuses a bad result and logs why.
 */
#include "serverconfig.h"

#include "platform/environment.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtGlobal>

namespace kserver {

namespace {

// Reads [server] of server.ini by hand: a Qt settings reader would split a
// value at commas and treat quotes and backslashes as escapes, and a payload
// key may hold any printable character.
void readIni(const QString& path, QString* base, QByteArray* key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    bool inServer = false;
    while (!f.atEnd()) {
        // Each read is capped in length, so a longer line comes back in pieces and each piece is
        // parsed as a line of its own.
        QByteArray line = f.readLine(4096);
        // A UTF-8 byte order mark is dropped so the first line still parses.
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            // Section names match ignoring case and surrounding blanks; any other section turns
            // reading off until a [server] header comes again.
            inServer = close > 0 && line.mid(1, close - 1).trimmed().toLower() == "server";
            continue;
        }
        if (!inServer)
            continue;
        const int eq = line.indexOf('=');
        // Lines without '=', or with nothing before it, are skipped.
        if (eq <= 0)
            continue;
        const QByteArray name = line.left(eq).trimmed().toLower();
        QByteArray value = line.mid(eq + 1).trimmed();
        // One pair of surrounding double quotes is removed, keeping the blanks inside them.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // An empty value keeps the earlier setting, and a later non-empty line replaces an earlier
        // one.
        if (value.isEmpty())
            continue;
        if (name == "base")
            *base = QString::fromUtf8(value);
        else if (name == "payloadkey")
            *key = value;
    }
}

} // namespace

ServerConfig serverConfig(const QString& programDir)
{
    ServerConfig c;
    c.base = builtInServerBase();
    c.payloadKey = builtInPayloadKey();
    // An empty folder skips the file.
    if (!programDir.isEmpty())
        readIni(QDir(programDir).filePath(QStringLiteral("server.ini")), &c.base, &c.payloadKey);
    const QString envBase = qEnvironmentVariable("KESTRUNE_SERVER_BASE").trimmed();
    if (!envBase.isEmpty())
        c.base = envBase;
    // The key is taken as written: blanks are legal key characters.
    const QByteArray envKey = qgetenv("KESTRUNE_PAYLOAD_KEY");
    if (!envKey.isEmpty())
        c.payloadKey = envKey;
    // Only one trailing slash goes, so a base ending in "//" keeps one.
    c.base = normalizedServerBase(c.base.trimmed());
    return c;
}

ServerConfig serverConfig()
{
    return serverConfig(kplat::applicationDirPath());
}

bool isValidPayloadKey(const QByteArray& key)
{
    if (key.size() != 16)
        return false;
    // Bytes above 0x7e are refused whether char is signed, where they come out negative, or
    // unsigned.
    for (char ch : key)
        if (ch < ' ' || ch > '~')
            return false;
    return true;
}

QString normalizedServerBase(const QString& base)
{
    QString b = base;
    if (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b;
}

bool isValidServerBase(const QString& base)
{
    const QString b = normalizedServerBase(base);
    // Only scheme, host and port may remain. Any path, query, fragment or user part is refused,
    // though one trailing slash is removed first.
    if (b.isEmpty() || b.contains(QLatin1Char(' ')))
        return false;
    const QUrl url(b, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty();
}

bool checkServerConfig(const ServerConfig& config, QString* reason)
{
    QString why;
    // The base is checked first, so when both values are bad only its reason is given.
    if (!isValidServerBase(config.base))
        why = QStringLiteral("server configuration refused: the base address is not an http or https "
                             "address of a host; no request is sent");
    else if (!isValidPayloadKey(config.payloadKey))
        why = QStringLiteral("server configuration refused: the payload key is not 16 printable ASCII "
                             "characters; no request is sent");
    // reason is overwritten even on success, with empty text.
    if (reason)
        *reason = why;
    if (why.isEmpty())
        return true;
    qWarning("%s", qPrintable(why));
    return false;
}

QString headerValueText(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // Control characters, CR and LF among them, and DEL become spaces, so the text cannot end
        // the header line early.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace kserver
