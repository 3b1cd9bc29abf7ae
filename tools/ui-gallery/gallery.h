#pragma once

#include <QString>

// Writes every gallery picture for the running process's ratio into dir.
bool runGallery(const QString& dir, int ratio);
