#include "batch/IsoBuilderFactory.h"

std::shared_ptr<IIsoBuilder> CreateIsoBuilder()
{
  return std::make_shared<TIsoBuilder>();
}
