#pragma once
// The gallery's pages. A page is a function that builds widgets and saves
// pictures of them through the context; each source file of this folder
// registers its own pages with KESTRUNE_GALLERY_PAGE, so a feature adds its
// pages by adding a file here (and its library to the gallery's link line).

#include <QImage>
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
    // A stand-in for the 900 x 600 main window (navigation column, title bar,
    // content background) holding the page, with a navigation row selected.
    // The caller owns the returned window.
    static QWidget* windowWithPage(QWidget* page, int navigationRow);

    int ratio() const { return m_ratio; }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    int m_ratio;
    bool m_ok = true;
};

// The window with a dialog that lies over it (mask included).
QImage galleryOverlayShot(QWidget* window, QWidget* dialog);
// Runs fn on the next modal window once it has drawn its first frames.
void galleryOnNextModal(std::function<void(QWidget*)> fn);

using GalleryPageFn = void (*)(GalleryContext&);
bool registerGalleryPage(const char* name, GalleryPageFn fn);

#define KESTRUNE_GALLERY_CONCAT2(a, b) a##b
#define KESTRUNE_GALLERY_CONCAT(a, b) KESTRUNE_GALLERY_CONCAT2(a, b)
#define KESTRUNE_GALLERY_PAGE(name, fn) \
    static const bool KESTRUNE_GALLERY_CONCAT(galleryPage_, __LINE__) = registerGalleryPage(name, fn);

// Writes every registered page for the running process's ratio into dir.
bool runGallery(const QString& dir, int ratio);
