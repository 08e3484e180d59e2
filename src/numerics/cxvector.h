#pragma once
// Vectors and matrices indexed from an arbitrary lower bound, as the fitting formulas are
// written (1-based data, 1-based parameters). Storage is owned and zero-filled.
#include <QString>
#include <vector>

namespace scint {

// Informational only: a vector prints as a "Column" or a "Row".
enum typus { column = 0, row = 1 };

template <class T>
class CXbasicvector {
public:
    CXbasicvector() = default;
    // Bounds 0 .. n - 1.
    CXbasicvector(int n, typus t, const QString& name) : CXbasicvector(0, n - 1, t, name) {}
    CXbasicvector(int lb, int ub, typus t, const QString& name)
        : data_(ub >= lb ? std::size_t(ub - lb + 1) : 0), lb_(lb), ub_(ub >= lb ? ub : lb - 1),
          typus_(t), name_(name) {}
    // Elements lb .. ub copied from src[0 .. ub - lb].
    CXbasicvector(const T* src, int lb, int ub, typus t, const QString& name)
        : CXbasicvector(lb, ub, t, name) {
        for (std::size_t k = 0; k < data_.size(); ++k) data_[k] = src[k];
    }

    // Indexing is a caller's promise to stay within lb .. ub; debug builds check it.
    T& operator()(int i) {
        Q_ASSERT(i >= lb_ && i <= ub_);
        return data_[std::size_t(i - lb_)];
    }
    const T& operator()(int i) const {
        Q_ASSERT(i >= lb_ && i <= ub_);
        return data_[std::size_t(i - lb_)];
    }
    int get_size() const { return int(data_.size()); }
    int get_lb() const { return lb_; }
    int get_ub() const { return ub_; }
    typus get_typus() const { return typus_; }
    const QString& get_name() const { return name_; }
    void print_vector(int, int) const {}
    // The elements lb .. ub in order.
    const T* data() const { return data_.data(); }
    T* data() { return data_.data(); }

protected:
    std::vector<T> data_;
    int lb_ = 0;
    int ub_ = -1;
    typus typus_ = column;
    QString name_;
};

using CXvector = CXbasicvector<double>;

class CXivector : public CXbasicvector<int> {
public:
    using CXbasicvector<int>::CXbasicvector;
    CXivector(const CXivector&) = default;
    // Position by position: keeps this vector's bounds and copies element lb + k from
    // v.lb + k; only as many elements as both have are copied.
    CXivector& operator=(const CXivector& v);
    void set_elm(int i, int value) { (*this)(i) = value; }
    // Position-wise sum over the positions both vectors have, bounds 0 .. size - 1.
    CXivector operator+(const CXivector& v) const;
};

class CXmatrix {
public:
    CXmatrix(int nrows, int ncols, const QString& name) : CXmatrix(0, nrows - 1, 0, ncols - 1, name) {}
    CXmatrix(int rlb, int rub, int clb, int cub, const QString& name);

    // Element (i, j). An index outside the bounds addresses a scratch element that is set to
    // 0 on every such access, so a stray index never touches memory outside the matrix.
    double& operator()(int i, int j);
    double operator()(int i, int j) const;
    int get_r_lb() const { return rlb_; }
    int get_r_ub() const { return rub_; }
    int get_c_lb() const { return clb_; }
    int get_c_ub() const { return cub_; }
    const QString& get_name() const { return name_; }

private:
    bool inside(int i, int j) const { return i >= rlb_ && i <= rub_ && j >= clb_ && j <= cub_; }
    std::vector<double> data_;
    int nrows_ = 0;
    int ncols_ = 0;
    int rlb_ = 0, rub_ = -1, clb_ = 0, cub_ = -1;
    QString name_;
    double scratch_ = 0.0;
};

}  // namespace scint
