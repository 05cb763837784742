#include "standin/cloud.h"

namespace standin {

Cloud::Cloud() : signalling_(broker_.port()) {
  entrance_.SetServer("p2papp", {"mqtt://127.0.0.1:" + std::to_string(broker_.port()),
                                 "username=app&password=secret", "/app/ust/json"});
  entrance_.SetServer("natcheck", {nat_check_.url()});
}

}  // namespace standin
