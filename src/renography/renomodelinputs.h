#pragma once
// The kidney model reads the plasma parameters and the current kidney's uptake, transport and
// circulation records. The analysis and the simulator keep records of the same fields; one
// function fills the model's inputs from either.
#include "numerics/kidneymodel.h"

namespace scint {

template <class Plasma, class Uptake, class Transport, class Circulation>
void FillModelRecords(KidneyModelInputs& in, const Plasma& plasma, const Uptake& uptake, const Transport& transport,
                      const Circulation& circulation) {
    in.bolus = plasma.bolus;
    in.peakPart1 = plasma.peakPart1;
    in.peakPart2 = plasma.peakPart2;
    in.l1 = plasma.l1;
    in.l2 = plasma.l2;
    in.uptakeConstant = uptake.uptakeConstant;
    in.gfr = uptake.gfr;
    in.transportUptake = transport.transportUptake;
    in.fraction = transport.fraction;
    in.t1 = transport.t1;
    in.t2 = transport.t2;
    in.fitStart = circulation.fitStart;
    in.fitEnd = circulation.fitEnd;
    in.scale = circulation.scale;
    in.extraction = circulation.extraction;
}

}  // namespace scint
