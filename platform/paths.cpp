/*
 * Turns Windows-form path text into host paths and back, and compares and resolves them.
 * cleanWindowsPath is the base that every other function here cleans with first. hostPath and
 * windowsPath map drive letters through the current Machine's drive table (drive, driveOf,
 * hostRoot, root). resolveCase matches each component against the real file system. machinePath
 * chains these steps in order: clean, map the drive, check that the result lies on a drive, then
 * resolve case.
 */
#include "paths.h"

#include "machine.h"

#include <QDir>
#include <QFileInfo>

namespace kplat {

bool hasDriveLetter(const QString& text)
{
    // Only an ASCII letter counts, so a non-Latin letter followed by ":" is not read as a drive.
    return text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter()
        && text.at(0).unicode() < 128;
}

QString cleanWindowsPath(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString s = text;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QString prefix;   // "C:", "C:/", "/", "//server/share" or empty
    bool rooted = false;
    int pos = 0;
    // Example: "C:\a\..\b" becomes "C:/a/../b"; the prefix is "C:/", the parts are a, .., b, and
    // the result is "C:/b".
    if (hasDriveLetter(s)) {
        prefix = s.left(2);
        pos = 2;
        if (pos < s.size() && s.at(pos) == QLatin1Char('/')) {
            prefix += QLatin1Char('/');
            rooted = true;
        }
    } else if (s.startsWith(QLatin1String("//")) && s.size() > 2 && s.at(2) != QLatin1Char('/')) {
        // UNC: keep "//server" as the root.
        const int next = s.indexOf(QLatin1Char('/'), 2);
        // For "//srv/share/x" the prefix becomes "//srv/" and "share/x" stays in the body, so a
        // ".." can remove the share name.
        prefix = next < 0 ? s : s.left(next);
        pos = next < 0 ? s.size() : next;
        rooted = true;
        if (pos < s.size())
            prefix += QLatin1Char('/');
    } else if (s.startsWith(QLatin1Char('/'))) {
        prefix = QStringLiteral("/");
        rooted = true;
    }

    const QStringList parts = s.mid(pos).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& p : parts) {
        if (p == QLatin1String("."))
            continue;
        // A ".." pops the last kept name unless that name is itself "..". With nothing to pop, it
        // is kept only when there is no root and no bare "C:" prefix, so "../../a" stays
        // "../../a".
        if (p == QLatin1String("..")) {
            if (!out.isEmpty() && out.last() != QLatin1String(".."))
                out.removeLast();
            else if (!rooted && !(prefix.size() == 2))
                out.append(p);   // relative text keeps leading ".."
            continue;
        }
        out.append(p);
    }
    QString body = out.join(QLatin1Char('/'));
    // Relative text that cleans away entirely, such as "a/..", gives "." rather than empty text.
    if (prefix.isEmpty())
        return body.isEmpty() ? QStringLiteral(".") : body;
    if (prefix.endsWith(QLatin1Char('/')))
        return prefix + body;
    // "C:" without a separator, or a UNC root alone.
    return body.isEmpty() ? prefix : prefix + QLatin1Char('/') + body;
}

QString hostPath(const QString& windowsText)
{
    if (windowsText.isEmpty())
        return QString();
    QString s = windowsText;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (hasDriveLetter(s)) {
        // Example: "c:\Temp\..\x" takes drive C, tail "Temp/../x" and rest "/x", giving the
        // drive's hostRoot + "/x". "C:\" gives the hostRoot alone.
        const auto m = Machine::current();
        const QChar letter = s.at(0).toUpper();
        const auto d = m->drive(letter);
        const QString base = d ? d->hostRoot
                               : QDir(m->root()).filePath(QStringLiteral(".nodrive/%1").arg(letter));
        QString tail = s.mid(2);
        // Leading separators are stripped so that "C:x" and "C:/x" map to the same host path.
        while (tail.startsWith(QLatin1Char('/')))
            tail.remove(0, 1);
        const QString rest = cleanWindowsPath(QStringLiteral("/") + tail);
        return rest == QLatin1String("/") ? base : base + rest;
    }
    return cleanWindowsPath(s);
}

QString windowsPath(const QString& path, bool forwardSlashes)
{
    if (path.isEmpty())
        return QString();
    const QString clean = cleanWindowsPath(path);
    QString out;
    const auto m = Machine::current();
    const auto d = m->driveOf(clean);
    if (d) {
        // Whatever follows the drive's host root becomes the Windows tail; an empty tail is the
        // drive root, "C:/".
        QString rest = clean.mid(d->hostRoot.size());
        if (rest.isEmpty())
            rest = QStringLiteral("/");
        out = QString(d->letter) + QLatin1Char(':') + rest;
    } else {
        out = clean;
    }
    if (!forwardSlashes)
        out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return out;
}

QString resolveCase(const QString& path)
{
    const QString clean = cleanWindowsPath(path);
    // A path that exists as written is returned without listing any folder.
    if (clean.isEmpty() || QFileInfo::exists(clean))
        return clean;
    // Start at the deepest existing ancestor written exactly, then match the rest.
    QStringList parts = clean.split(QLatin1Char('/'));
    QString cur;
    int i = 0;
    if (clean.startsWith(QLatin1Char('/'))) {
        cur = QStringLiteral("/");
        i = 1;
    }
    for (; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty())
            continue;
        const QString exact = cur.isEmpty() ? part
                            : (cur.endsWith(QLatin1Char('/')) ? cur + part : cur + QLatin1Char('/') + part);
        // With no folder yet (relative text), the first component is taken as written, because
        // there is nothing to list.
        if (QFileInfo::exists(exact) || cur.isEmpty()) {
            cur = exact;
            continue;
        }
        // Hidden and system entries are included; the list is sorted by name, and the first
        // case-insensitive match wins.
        const QStringList entries = QDir(cur).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QString found;
        for (const QString& e : entries) {
            if (e.compare(part, Qt::CaseInsensitive) == 0) {
                found = e;
                break;
            }
        }
        if (found.isEmpty()) {
            // Nothing matches: keep the rest as written.
            QStringList rest = parts.mid(i);
            return cur.endsWith(QLatin1Char('/')) ? cur + rest.join(QLatin1Char('/'))
                                                  : cur + QLatin1Char('/') + rest.join(QLatin1Char('/'));
        }
        cur = cur.endsWith(QLatin1Char('/')) ? cur + found : cur + QLatin1Char('/') + found;
    }
    return cur;
}

namespace {

// p is r or lies below it, both already cleaned, letter case ignored.
bool cleanedSameOrUnder(const QString& p, const QString& r)
{
    if (p.isEmpty() || r.isEmpty())
        return false;
    if (p.compare(r, Qt::CaseInsensitive) == 0)
        return true;
    // The added "/" keeps "/data/base" from counting as under "/data/b".
    const QString rs = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    return p.startsWith(rs, Qt::CaseInsensitive);
}

} // namespace

bool isSameOrUnder(const QString& path, const QString& root)
{
    return cleanedSameOrUnder(cleanWindowsPath(path), cleanWindowsPath(root));
}

bool isSameOrUnderHost(const QString& path, const QString& root)
{
    return cleanedSameOrUnder(QDir::cleanPath(path), QDir::cleanPath(root));
}

QString machinePath(const QString& text)
{
    const QString n = cleanWindowsPath(text.trimmed());
    if (n.isEmpty())
        return QString();
    QString host;
    if (hasDriveLetter(n)) {
        // "C:x" is drive-relative, so it names no fixed place.
        if (n.size() > 2 && n.at(2) != QLatin1Char('/'))
            return QString();   // drive-relative
        host = hostPath(n);
    } else if (n.startsWith(QLatin1Char('/')) && !n.startsWith(QLatin1String("//"))) {
        host = n;
    } else {
        return QString();
    }
    // Only a host path that driveOf places on a drive goes on to case resolution.
    if (!Machine::current()->driveOf(host))
        return QString();
    return resolveCase(host);
}

} // namespace kplat
