// A constant array computed at compile time. A C array cannot be initialised
// from a computed one, so the array is the member of an object that a
// constexpr function can return; the table's name is a constexpr reference to
// that member, which every reader addresses directly.
#ifndef QUAVERLY_COMPUTED_TABLE_H
#define QUAVERLY_COMPUTED_TABLE_H

namespace quaverly {

template <class Array> struct computed_table {
    Array values;
};

} // namespace quaverly

#endif
