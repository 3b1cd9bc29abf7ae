#pragma once
// The gallery's pages. A page is a function that builds widgets and saves
// pictures of them through the context; each source file of this folder
// registers its own pages with KESTRUNE_GALLERY_PAGE, so a feature adds its
// pages by adding a file here (and its library to the gallery's link line).

#include <QByteArray>
#include <QImage>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

class GalleryContext {
public:
    GalleryContext(const QString& dir, int ratio);

    // Writes "<name>@<ratio>x.png" into the gallery folder.
    bool save(const QString& name, const QImage& img);
    bool save(const QString& name, QWidget* widget);
    // The widget's picture at the process's ratio, laid out and polished.
    static QImage grabImage(QWidget* widget);
    // The 900 x 600 main window (without its start-up work) holding the page
    // in a navigation row (1 to 9), that row selected; badges from the data
    // manager's caches. The caller owns the returned window.
    static QWidget* windowWithPage(QWidget* page, int navigationRow);
    // The window (with whatever mask it shows) and a dialog laid over it,
    // centred as the system places a dialog over its owner.
    static QImage windowWithDialog(QWidget* window, QWidget* dialog);
    // The window with the modal dialog that open() runs laid over it, centred
    // as the system places a dialog over its owner; the dialog is then
    // closed (accepted).
    static QImage grabModal(QWidget* window, const std::function<void()>& open);
    // Runs the event loop until done() holds, for at most ms milliseconds;
    // whether it came to hold.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000);

    int ratio() const { return m_ratio; }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    int m_ratio;
    bool m_ok = true;
};

// Writes a small file at a Windows-form path of the gallery's machine
// (folders made as needed), standing for a program or a data file.
// A ".exe" with the default content is a small real program with an icon.
void writeGalleryFile(const QString& windowsPath, const QByteArray& content = QByteArrayLiteral("MZ"));
// The demo artwork a gallery program's icon is drawn from, by its file name.
QString galleryArtwork(const QString& hostPath);
// Runs fn on the next modal window once it has had settleMs to draw itself.
void onNextModal(std::function<void(QWidget*)> fn, int settleMs = 350);
// The picture of the message box that open() brings up, which is then
// answered with the button.
QImage grabMessageBox(const std::function<void()>& open, QMessageBox::StandardButton answer);

using GalleryPageFn = void (*)(GalleryContext&);
bool registerGalleryPage(const char* name, GalleryPageFn fn);

#define KESTRUNE_GALLERY_CONCAT2(a, b) a##b
#define KESTRUNE_GALLERY_CONCAT(a, b) KESTRUNE_GALLERY_CONCAT2(a, b)
#define KESTRUNE_GALLERY_PAGE(name, fn) \
    static const bool KESTRUNE_GALLERY_CONCAT(galleryPage_, __LINE__) = registerGalleryPage(name, fn);

// The same, as the gallery's own pages use it.
QWidget* buildMainWindowWithPage(QWidget* page, int navigationRow);

// Writes every registered page for the running process's ratio into dir.
bool runGallery(const QString& dir, int ratio);
