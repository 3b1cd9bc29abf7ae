// The start-up every program with a window shares: Qt's own texts in Chinese
// and the system's font names drawn by one installed family.
#include "platform/uistartup.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

// Every slot shares one QApplication; initTestCase prepares it once, and all later slots check the
// state that preparation left behind.
class UiStartupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // If preparation fails here, the run stops before any slot that depends on the
        // translations or the font mapping.
        QVERIFY(kplat::prepareApplicationUi());
    }

    void standardButtonsAndMenusSpeakChinese()
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Cancel's label is compared exactly, but Yes is only checked to have lost its English
        // word, so its Chinese wording may vary.
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        QVERIFY(!box.button(QMessageBox::Yes)->text().contains(QLatin1String("Yes")));

        QLineEdit edit;
        edit.setText(QStringLiteral("abc"));
        // createStandardContextMenu gives the caller ownership of the menu, so the unique_ptr
        // deletes it when the slot ends.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        // Without this check, an empty menu would pass the loop below without testing anything.
        QVERIFY2(!texts.isEmpty(), "no context menu");
        for (const QString& t : texts) {
            QVERIFY2(!t.contains(QLatin1String("Undo")) && !t.contains(QLatin1String("Copy"))
                         && !t.contains(QLatin1String("Paste")) && !t.contains(QLatin1String("Select All")),
                     qPrintable(t));
        }
        // Joining the labels with '|' lets one contains call find the Chinese copy label in any
        // entry.
        QVERIFY(texts.join(QLatin1Char('|')).contains(QStringLiteral("复制")));
    }

    void systemFontNamesReachOneInstalledFamily()
    {
        // An empty family means the expected font is not installed. Each system name must then
        // resolve, through QFontInfo at 9 points, to that one family.
        const QString family = kplat::installedUiFontFamily();
        QVERIFY2(!family.isEmpty(), "Noto Sans CJK SC is not installed (scripts/deps.sh)");
        for (const QString& name : kplat::systemUiFontFamilies())
            QCOMPARE(QFontInfo(QFont(name, 9)).family(), family);
    }

    // "C" of "C盘" and the character beside it come from the same font.
    void latinAndChineseShareOneFont()
    {
        const QString family = kplat::installedUiFontFamily();
        QVERIFY(!family.isEmpty());
        // The text mixes a Latin drive letter, CJK characters, ASCII digits and parentheses. Every
        // glyph run of the laid-out line must come from the installed family, compared
        // case-insensitively, so no run has fallen back to another font.
        QTextLayout layout(QStringLiteral("C盘(系统盘)共256.00GB"), QFont(QStringLiteral("Microsoft YaHei UI"), 9));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun& run : runs)
            QCOMPARE(run.rawFont().familyName().toLower(), family.toLower());
    }

    // Every program that prepares its window this way draws with the main
    // window's font, digits and Latin letters included.
    void applicationFontIsTheSuitesFont()
    {
        const QString family = kplat::installedUiFontFamily();
        QVERIFY(!family.isEmpty());
        // The application font keeps the requested family name at 9 points, and QFontInfo shows
        // which installed family actually draws it.
        QCOMPARE(QApplication::font().family(), QStringLiteral("Microsoft YaHei UI"));
        QCOMPARE(QApplication::font().pointSize(), 9);
        QCOMPARE(QFontInfo(QApplication::font()).family(), family);
        // A widget made after start-up takes the application font, so its Latin letters and digits
        // must resolve to the same family.
        QPushButton button(QStringLiteral("OK 2026"));
        QCOMPARE(QFontInfo(button.font()).family(), family);
        QCOMPARE(kplat::applicationUiFont(), QApplication::font());
    }

    void repeatedCallsKeepOneMapping()
    {
        // A second preparation must succeed and still leave exactly one substitute for the
        // requested name, not a duplicate.
        QVERIFY(kplat::prepareApplicationUi());
        QCOMPARE(QFont::substitutes(QStringLiteral("Microsoft YaHei UI")).size(), 1);
    }
};

QTEST_MAIN(UiStartupTest)
#include "tst_uistartup.moc"
