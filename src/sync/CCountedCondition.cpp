/*
 * Holds a count as the value of a conditional mutex and reads it back under that mutex's lock.
 */
#include "drelm/CCountedCondition.h"

#include "drelm/CMonitor.h"

namespace drelm {

CCountedCondition::CCountedCondition(int count) : _mutex(new nimcore::CConditionalMutex(count, true)) {}

int CCountedCondition::getCount() const
{
    CMonitor monitor(_mutex);
    return dynamic_cast<nimcore::CConditionalMutex&>(*_mutex).getConditionalValue();
}

}  // namespace drelm
