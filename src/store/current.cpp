#include "store/current.h"

#include <stdexcept>

namespace scint {

Current& current() {
    static Current instance;
    return instance;
}

void ClearCurrentStudy() {
    Current& c = current();
    c.CurStudyID.clear();
    c.CurStudyName.clear();
    c.CurPatientID.clear();
    c.StudyInfo.clear();
}

void ResetCurrent() { current() = Current(); }

Backend& CurrentBackend() {
    // A catalogue call before the back end is open is a programming fault, not a user error.
    if (!current().backend) throw std::logic_error("The catalogue is not open");
    return *current().backend;
}

}  // namespace scint
