#pragma once
// The updater's own resources: the carried extractor (":/tools/unzip.exe",
// Info-ZIP's unzip, copied in at build time) and the window's pictures
// (":/images/…"). Safe to call any number of times from any thread.
void kupdateInitToolResources();
void kupdateInitPictureResources();
