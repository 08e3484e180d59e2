#include "store/catalogueevents.h"

namespace scint {

CatalogueEvents& CatalogueEvents::Instance() {
    static CatalogueEvents instance;
    return instance;
}

}  // namespace scint
