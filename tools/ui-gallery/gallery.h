#pragma once
// The gallery's pages. A page is a function that builds widgets and saves
// pictures of them through the context; each source file of this folder
// registers its own pages with KESTRUNE_GALLERY_PAGE, so a feature adds its
// pages by adding a file here (and its library to the gallery's link line).

#include <QImage>
#include <QString>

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

    int ratio() const { return m_ratio; }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    int m_ratio;
    bool m_ok = true;
};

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
