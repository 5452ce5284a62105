// host form
