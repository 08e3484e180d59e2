#pragma once
// The study windows the main window makes are processing windows.
#include "app/studywindow.h"

namespace scint {

// Makes a processing window (TProcesWindow) for a study, as a StudyWindow.
StudyWindowFactory ProcessingStudyWindowFactory();

}  // namespace scint
