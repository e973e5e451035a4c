// veyra-cli fleet
