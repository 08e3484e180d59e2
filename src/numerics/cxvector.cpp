/*
 * Implements position-wise copying and adding of integer vectors, and bounds-checked access to a
 * matrix stored row by row.
 */
#include "numerics/cxvector.h"

#include <algorithm>

namespace scint {

CXivector& CXivector::operator=(const CXivector& v) {
    if (this == &v)
        return *this;
    const std::size_t n = std::min(data_.size(), v.data_.size());
    // Elements past the shorter length keep their old values.
    std::copy_n(v.data_.begin(), n, data_.begin());
    return *this;
}

CXivector CXivector::operator+(const CXivector& v) const {
    const int n = std::min(get_size(), v.get_size());
    CXivector out(0, n - 1, column, QString());
    for (int k = 0; k < n; ++k)
        out.data_[std::size_t(k)] = data_[std::size_t(k)] + v.data_[std::size_t(k)];
    return out;
}

CXmatrix::CXmatrix(int rlb, int rub, int clb, int cub, const QString& name)
    : nrows_(std::max(0, rub - rlb + 1)), ncols_(std::max(0, cub - clb + 1)), rlb_(rlb),
      rub_(rlb + nrows_ - 1), clb_(clb), cub_(clb + ncols_ - 1), name_(name) {
    // An empty range gets an upper bound one below its lower bound, so inside() rejects every
    // index.
    data_.assign(std::size_t(nrows_) * std::size_t(ncols_), 0.0);
}

double& CXmatrix::operator()(int i, int j) {
    if (!inside(i, j)) {
        scratch_ = 0.0;
        return scratch_;
    }
    // With bounds 1..3 by 1..4, element (2, 3) is at 1 * 4 + 2 = 6.
    return data_[std::size_t(i - rlb_) * std::size_t(ncols_) + std::size_t(j - clb_)];
}

double CXmatrix::operator()(int i, int j) const {
    if (!inside(i, j))
        return 0.0;
    return data_[std::size_t(i - rlb_) * std::size_t(ncols_) + std::size_t(j - clb_)];
}

}  // namespace scint
