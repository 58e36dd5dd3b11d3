#pragma once
// A condition whose value starts at a given count.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Mutex.h"

namespace drelm {

class DRELM_EXPORT CCountedCondition {
public:
    explicit CCountedCondition(int count);
    CCountedCondition(const CCountedCondition&) = delete;
    CCountedCondition& operator=(const CCountedCondition&) = delete;

    // The current value: a snapshot that another thread may change at once.
    int getCount() const;

private:
    nimcore::CSharedObjectRef<nimcore::CMutex> _mutex;  // a CConditionalMutex holding the count
};

}  // namespace drelm
